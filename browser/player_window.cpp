#include "browser/player_window.h"

#include "app/app_config.h"
#include "app/text_utils.h"
#include "app/video_urls.h"
#include "browser/navigation_policy.h"
#include "browser/page_scripts.h"
#include "browser/webview_host.h"
#include "browser/window_messages.h"
#include "browser/window_procs.h"
#include "browser/window_support.h"

PlayerPageState PlayerPage;

namespace {

constexpr int kPlayerWidth = 1280;
constexpr int kPlayerHeight = 720;

void ToggleFullscreen(PlayerPageState& state) {
    const bool entering = !state.fullscreen;
    state.fullscreen = entering;
    if (entering) {
        SetWindowLongW(state.window, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_VISIBLE));
        MONITORINFO monitor{};
        monitor.cbSize = sizeof(monitor);
        GetMonitorInfoW(MonitorFromWindow(state.window, MONITOR_DEFAULTTONEAREST), &monitor);
        const RECT& area = monitor.rcMonitor;  // the taskbar included
        SetWindowPos(state.window, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                     SWP_FRAMECHANGED);
        return;
    }
    // Framed again at the size it was created with, its corner where fullscreen put it.
    SetWindowLongW(state.window, GWL_STYLE, static_cast<LONG>(WS_OVERLAPPEDWINDOW | WS_VISIBLE));
    SetWindowPos(state.window, HWND_TOP, 0, 0, kPlayerWidth, kPlayerHeight, SWP_NOMOVE | SWP_FRAMECHANGED);
}

}  // namespace

bool CreatePlayerWindow(HINSTANCE, HWND window) {
    if (!window) return false;
    PlayerPage.shown = false;
    PlayerPage.window = window;
    PlayerPage.generatedPage.clear();
    MainWindow = window;

    const std::wstring userDataFolder = BuildUserDataFolder(GetAppConfig()->displayName);
    PlayerHost = new WebView::WebViewHost();
    PlayerHost->onWebMessageReceived = OnPlayerWebMessage;
    PlayerHost->onWebResourceRequested = OnPlayerResourceRequested;
    PlayerHost->onNavigationStarting = OnPlayerNavigationStarting;
    PlayerHost->onInitialized = OnPlayerInitialized;

    if (PlayerHost->Initialize(window, userDataFolder, 1)) return true;
    CloseSplashIfAny();
    ShowWebViewFailureBox(window, *PlayerHost);
    return false;
}

void OnPlayerWebMessage(const std::wstring& message) {
    if (IsPrintRequest(message)) {
        ShowPrintDialogFor(PlayerHost);
        return;
    }
    HandlePlayerPageMessage(message, PlayerPage);
}

void HandlePlayerPageMessage(const std::wstring& message, PlayerPageState& state) {
    if (IsMessageOrQuoted(message, L"toggleFullscreen")) {
        if (state.window) ToggleFullscreen(state);
    } else if (IsMessageOrQuoted(message, L"pageLoaded")) {
        if (!state.window || state.shown) return;
        state.shown = true;
        ShowWindow(state.window, SW_SHOW);
        UpdateWindow(state.window);
    }
}

void OnPlayerResourceRequested(const std::wstring& uri, ICoreWebView2WebResourceRequestedEventArgs* args) {
    // The video service refuses embeds whose Referer is not the tenant's site.
    if (!args || !IsYouTubeUrl(uri)) return;
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.Put())) || !request) return;
    ComPtr<ICoreWebView2HttpRequestHeaders> headers;
    if (FAILED(request->get_Headers(headers.Put())) || !headers) return;
    const std::wstring referer = RefererFor(GetAppConfig()->homeUrl);
    if (!referer.empty()) headers->SetHeader(L"Referer", referer.c_str());
}

void OnPlayerNavigationStarting(const std::wstring& uri, bool& cancel) {
    const AppConfig* config = GetAppConfig();
    if (!IsPlayerNavigationAllowed(uri, config->contentUrl, config->contentType, config->homeUrl,
                                   PlayerPage.generatedPage)) {
        cancel = true;
    }
}

void OnPlayerInitialized(bool success, HRESULT) {
    WebView::WebViewHost* host = PlayerHost;
    if (!success || !host) return;
    const AppConfig* config = GetAppConfig();
    host->ApplyWebViewSettings();
    host->AddScriptOnDocumentCreated(LoaderScript());
    host->AddScriptOnDocumentCreated(PrintBlockScript());
    switch (PlayerLoadFor(config->contentType)) {
    case PlayerLoad::Direct:
        if (!config->customPageJs.empty()) host->AddScriptOnDocumentCreated(CustomScriptWrapper(config->customPageJs));
        host->Navigate(config->contentUrl);
        break;
    case PlayerLoad::Document:
        host->AddScriptOnDocumentCreated(WatermarkScript(config->watermarkText));
        host->AddScriptOnDocumentCreated(PrintButtonScript());
        host->Navigate(config->contentUrl);
        break;
    case PlayerLoad::GeneratedPage: {
        const std::wstring html = BuildPlayerPageHtml(config->contentUrl, config->watermarkText, config->displayName);
        // The runtime reports the page by an address of its own text; the policy lets through that one alone.
        PlayerPage.generatedPage = StringPageAddress(html);
        host->NavigateToString(html);
        break;
    }
    }
    PlayerPage.shown = true;
    CloseSplashIfAny();
    BringWindowToFront(PlayerPage.window);
}
