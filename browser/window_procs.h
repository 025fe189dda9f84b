#pragma once
// The window procedures of the init screen and the player window, the browser teardown, and the pre-exit hook that
// reaches that teardown from any thread.

#include <windows.h>

#include <atomic>

namespace WebView {
class WebViewHost;
}

// Asks the window's thread to run DestroyWebViews (wParam 0, lParam 0).
inline constexpr UINT kTeardownMessage = WM_APP + 0x65;
// "جاري التحميل... Loading..."
inline constexpr wchar_t kLoadingText[] =
    L"\u062c\u0627\u0631\u064a \u0627\u0644\u062a\u062d\u0645\u064a\u0644... Loading...";

// The running mode's top-level window; written on the UI thread, read on any thread.
extern std::atomic<HWND> MainWindow;
// The two hosts; a process sets only the one of its mode. UI thread only.
extern WebView::WebViewHost* InitScreenHost;
extern WebView::WebViewHost* PlayerHost;

LRESULT CALLBACK InitWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK PlayerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Closes and frees the player's host, then the init screen's, each after up to 5000 ms for its browser process; a
// host whose Initialize is still running stays. Harmless when there is nothing left. UI thread only.
void DestroyWebViews();
// The pre-exit hook: on the UI thread the teardown itself, elsewhere the teardown message to MainWindow.
void RequestWebViewShutdown();
