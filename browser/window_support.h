#pragma once
// What the init screen and the player window share: the browser's user-data folder, bringing a window to the front,
// the WebView2 failure box, and the two duties they hand to other parts of the program (closing the splash, the
// printer dialog), reached through slots that the start-up fills.

#include <windows.h>

#include <string>

namespace WebView {
class WebViewHost;
}

// "<local application data>\<displayName>\WebView2Data"; creates its parent (result not examined). A failed folder
// query leaves a path that begins with "\".
std::wstring BuildUserDataFolder(const std::wstring& displayName);

// Registers the class (icon 101, arrow cursor, black background; an existing class is no obstacle) and creates a
// visible WS_OVERLAPPEDWINDOW titled "<displayName> V <version>" at the system's default place. Null on failure.
HWND CreateAppWindow(HINSTANCE instance, const wchar_t* className, WNDPROC windowProc, int width, int height);

// Shown, in front, raised above other programs' windows without staying topmost, painted.
void BringWindowToFront(HWND window);

// "Failed to initialize WebView2.\n\n" + the host's status text, owned by window.
void ShowWebViewFailureBox(HWND window, const WebView::WebViewHost& host);

struct WindowServices {
    void (*closeSplash)() = nullptr;
    void (*showPrintDialog)(WebView::WebViewHost& host) = nullptr;
};
// Filled by the start-up before a window is created; an empty slot does nothing.
extern WindowServices Services;
void CloseSplashIfAny();
void ShowPrintDialogFor(WebView::WebViewHost* host);
