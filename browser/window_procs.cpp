#include "browser/window_procs.h"

#include "app/startup.h"
#include "app/win_handles.h"
#include "browser/webview_host.h"

std::atomic<HWND> MainWindow{nullptr};
WebView::WebViewHost* InitScreenHost = nullptr;
WebView::WebViewHost* PlayerHost = nullptr;

namespace {

constexpr std::uint32_t kBrowserExitWaitMs = 5000;
constexpr UINT kShutdownSendTimeoutMs = 7000;
constexpr COLORREF kLoadingTextColour = RGB(200, 200, 200);

void PaintLoadingText(HWND window) {
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(window, &paint);
    RECT client{};
    ::GetClientRect(window, &client);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, kLoadingTextColour);
    {
        UniqueGdiObject font(::CreateFontW(24, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                           DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI"));
        ScopedSelectObject selected(dc, font.Get());
        ::DrawTextW(dc, kLoadingText, -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    ::EndPaint(window, &paint);
}

// The host is passed as its global and read afresh at every use: a call on it may tear it down meanwhile.
void OnSize(WebView::WebViewHost* const& host, WPARAM kind, LPARAM size) {
    if (kind == SIZE_MINIMIZED) {
        if (host) host->SetVisible(false);
        return;
    }
    if (host) host->Resize(LOWORD(size), HIWORD(size));
    // Every restore arrives here, so this is what shows the browser again after a minimise.
    if (host) host->RefreshBounds();
}

void RefreshUnlessMinimised(WebView::WebViewHost* const& host, HWND window) {
    if (host && !::IsIconic(window)) host->RefreshBounds();
}

// True when the message was handled (the answer is then TRUE).
bool OnPowerBroadcast(WebView::WebViewHost* const& host, HWND window, WPARAM event) {
    if (event == PBT_APMSUSPEND) {
        if (host) host->SetVisible(false);
        return true;
    }
    if ((event == PBT_APMRESUMEAUTOMATIC || event == PBT_APMRESUMESUSPEND) && host && !::IsIconic(window)) {
        host->RefreshBounds();
        return true;
    }
    return false;
}

void OnDestroy(HWND window) {
    DestroyWebViews();
    HWND expected = window;
    MainWindow.compare_exchange_strong(expected, nullptr);
    ::PostQuitMessage(0);
}

LRESULT HostWindowProc(WebView::WebViewHost* const& host, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: PaintLoadingText(window); return 0;
    case WM_SIZE: OnSize(host, wParam, lParam); return 0;
    case WM_MOVE:
    case WM_MOVING:
        if (host) host->NotifyParentWindowPositionChanged();
        break;
    case WM_ACTIVATEAPP:
        if (wParam) RefreshUnlessMinimised(host, window);
        break;
    case WM_POWERBROADCAST:
        if (OnPowerBroadcast(host, window, wParam)) return TRUE;
        break;
    case kTeardownMessage: DestroyWebViews(); return 0;
    case WM_DESTROY: OnDestroy(window); return 0;
    default: break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

void DestroyHost(WebView::WebViewHost*& global) {
    WebView::WebViewHost* host = global;
    // Initialize is still pumping messages on this thread, below us: freeing the host would pull it from under it.
    if (!host || host->initializing) return;
    global = nullptr;  // before the close: its wait dispatches, and a nested teardown must find nothing
    // A print dialog of this host still runs below us: it ends now, and its return frees the host.
    const bool releasedByPrintDialog = host->HandOverReleaseToPrintDialogs();
    host->CloseAndWaitForBrowserExit(kBrowserExitWaitMs);
    if (!releasedByPrintDialog) delete host;
}

}  // namespace

LRESULT CALLBACK InitWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return HostWindowProc(InitScreenHost, window, message, wParam, lParam);
}

LRESULT CALLBACK PlayerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return HostWindowProc(PlayerHost, window, message, wParam, lParam);
}

void DestroyWebViews() {
    DestroyHost(PlayerHost);
    DestroyHost(InitScreenHost);
}

void RequestWebViewShutdown() {
    if (::GetCurrentThreadId() == UiThreadId) {
        DestroyWebViews();
        return;
    }
    // Another thread touches no host: the teardown runs on the UI thread while this one waits for it.
    HWND window = MainWindow.load();
    if (!window || !::IsWindow(window)) return;
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(window, kTeardownMessage, 0, 0, SMTO_BLOCK | SMTO_ABORTIFHUNG, kShutdownSendTimeoutMs,
                          &result);
}
