#pragma once
// The controller's child window: where the page is painted, following the controller's bounds and visibility.

#include <WebView2.h>

#include <string>

namespace standin {

struct ViewState {
    HWND window = nullptr;
    std::wstring source = L"about:blank";
    COREWEBVIEW2_COLOR background{255, 255, 255, 255};

    void Repaint() const {
        if (window && ::IsWindow(window)) ::InvalidateRect(window, nullptr, TRUE);
    }
};

// Creates the child window of parent at bounds; state must outlive it.
HWND CreateView(HWND parent, const RECT& bounds, ViewState* state);

}  // namespace standin
