#pragma once
// The controller's child window: where the page is painted, following the controller's bounds and visibility.

#include <WebView2.h>

#include <functional>
#include <memory>
#include <string>

#include "app/win_handles.h"

namespace standin {

// A decoded page frame: a device-independent bitmap of the page's size.
struct Frame {
    UniqueGdiObject bitmap;
    int width = 0;
    int height = 0;
};

// Gets the view's mouse and keyboard messages (the Chromium backend forwards them to the page).
using InputSink = std::function<void(UINT message, WPARAM wParam, LPARAM lParam)>;

struct ViewState {
    HWND window = nullptr;
    std::wstring source = L"about:blank";
    COREWEBVIEW2_COLOR background{255, 255, 255, 255};
    std::unique_ptr<Frame> frame;  // the page's latest frame; none: the page-less text
    InputSink input;

    void Repaint() const {
        if (window && ::IsWindow(window)) ::InvalidateRect(window, nullptr, TRUE);
    }
};

// Decodes a JPEG or PNG frame with GDI+; null when the bytes are not an image.
std::unique_ptr<Frame> DecodeFrame(const std::string& bytes);

// Creates the child window of parent at bounds; state must outlive it.
HWND CreateView(HWND parent, const RECT& bounds, ViewState* state);

}  // namespace standin
