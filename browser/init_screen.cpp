/*
 * Opens the start window, hosts a browser in it and reacts to what the browser reports.
 * CreateInitScreen wires the callbacks and starts the browser; OnInitInitialized then installs the
 * page scripts and loads the start address. From there, navigation events update the shared home
 * address and reveal the window, and messages from the page drive printing, navigation and
 * fullscreen. The fullscreen flag and the saved placement belong together: the placement is the
 * one to return to while the flag is true.
 */
#include "browser/init_screen.h"

#include "app/app_config.h"
#include "app/scrambled_text.h"
#include "browser/page_scripts.h"
#include "browser/webview_host.h"
#include "browser/window_messages.h"
#include "browser/window_procs.h"
#include "browser/window_support.h"
#include "edition_settings.h"

bool InitScreenFullscreen = false;
// GetWindowPlacement requires length to be filled in beforehand, so it is set once here, before
// any toggle can run.
WINDOWPLACEMENT InitScreenPlacement = [] {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    return placement;
}();

namespace {

constexpr wchar_t kInitWindowClass[] = L"KembraInitWindow";
constexpr LONG kOverlappedWindowBits = WS_OVERLAPPEDWINDOW;

void EnterFullscreen(HWND window, LONG style) {
    // Both queries come before the first change to the window, so if either fails the style and
    // the flag stay as they were.
    if (!GetWindowPlacement(window, &InitScreenPlacement)) return;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor)) return;
    SetWindowLongW(window, GWL_STYLE, style & ~kOverlappedWindowBits);
    const RECT& area = monitor.rcMonitor;  // the taskbar included
    // SWP_FRAMECHANGED makes Windows recalculate the frame; without it the new style bits may not
    // show, because the old frame is cached.
    SetWindowPos(window, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    InitScreenFullscreen = true;
}

void LeaveFullscreen(HWND window, LONG style) {
    SetWindowLongW(window, GWL_STYLE, style | kOverlappedWindowBits);
    // A window that was maximised is maximised still (moving it did not change that), so maximising it again would
    // keep the borderless monitor rectangle: it is restored first, and the placement then maximises it afresh.
    if (IsZoomed(window)) ShowWindow(window, SW_RESTORE);
    SetWindowPlacement(window, &InitScreenPlacement);
    // Position, size and z-order are all left alone; this call only applies the restored frame
    // style.
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    InitScreenFullscreen = false;
}

}  // namespace

void ToggleInitFullscreen(HWND window) {
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    if (InitScreenFullscreen) {
        LeaveFullscreen(window, style);
    } else {
        EnterFullscreen(window, style);
    }
}

bool CreateInitScreen(HINSTANCE instance) {
    HWND window = CreateAppWindow(instance, kInitWindowClass, InitWindowProc, 1024, 768);
    if (!window) return false;
    MainWindow = window;

    const std::wstring userDataFolder = BuildUserDataFolder(GetAppConfig()->displayName);
    // The callbacks are set before Initialize, so they are in place however early the host
    // reports.
    InitScreenHost = new WebView::WebViewHost();
    InitScreenHost->onWebMessageReceived = [window](const std::wstring& message) { OnInitWebMessage(window, message); };
    InitScreenHost->onNavigationStarting = OnInitNavigationStarting;
    InitScreenHost->onNavigationCompleted = [window](bool isSuccess, COREWEBVIEW2_WEB_ERROR_STATUS status) {
        OnInitNavigationCompleted(window, isSuccess, status);
    };
    InitScreenHost->onInitialized = OnInitInitialized;

    RECT client{};
    GetClientRect(window, &client);
    if (InitScreenHost->Initialize(window, userDataFolder, 1)) {
        if (InitScreenHost->controller) InitScreenHost->controller->put_Bounds(RECT{0, 0, client.right, client.bottom});
        return true;
    }
    // The splash is closed first so that it cannot cover the failure box.
    CloseSplashIfAny();
    ShowWebViewFailureBox(window, *InitScreenHost);
    return false;
}

void OnInitInitialized(bool success, HRESULT) {
    if (!success) {
        CloseSplashIfAny();
        return;
    }
    WebView::WebViewHost* host = InitScreenHost;
    if (!host) return;
    host->ApplyWebViewSettings();
    // WebView2 runs such scripts only in documents created after they are added, so both must
    // precede Navigate for the first page to have them.
    host->AddScriptOnDocumentCreated(PrintBlockScript());
    host->AddScriptOnDocumentCreated(NavBarScript());
    host->Navigate(RevealWide(edition::kInitStartAddress));
}

void OnInitNavigationStarting(const std::wstring& uri, bool&) {
    AppConfig* config = GetAppConfig();
    // The cancel flag is left untouched, so the navigation goes ahead whether or not its address
    // is adopted.
    if (auto adopted = AdoptedHomeAddress(uri, config->homeUrl, edition::kPlatformNetDomain)) {
        config->homeUrl = *adopted;
    }
}

void OnInitNavigationCompleted(HWND window, bool, COREWEBVIEW2_WEB_ERROR_STATUS) {
    // A failed navigation too: the window must not stay hidden behind the splash.
    CloseSplashIfAny();
    BringWindowToFront(window);
}

void OnInitWebMessage(HWND window, const std::wstring& message) {
    if (IsPrintRequest(message)) {
        ShowPrintDialogFor(InitScreenHost);
    } else if (message == L"btn_home") {
        if (!InitScreenHost) return;
        // The home address is reset before navigating, so OnInitNavigationStarting compares the
        // new address with the reset value. Without a host neither step happens.
        GetAppConfig()->homeUrl = RevealWide(edition::kHomeResetValue);
        InitScreenHost->Navigate(RevealWide(edition::kInitHomeAddress));
    } else if (message == L"btn_back") {
        if (InitScreenHost) InitScreenHost->GoBack();
    } else if (message == L"btn_reload") {
        if (InitScreenHost) InitScreenHost->Reload();
    } else if (message == L"btn_fullscreen") {
        ToggleInitFullscreen(window);
    }
}
