// The host's event handlers, its settings and the wrappers through which the windows drive the browser.
#include <string>

#include "app/app_config.h"
#include "app/win_handles.h"
#include "browser/service_worker_script.h"
#include "browser/webview_host.h"
#include "webview2_callback.h"

namespace WebView {
namespace {

constexpr COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kDocumentAndWorkerSources =
    static_cast<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS>(
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT |
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER |
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER);

const std::wstring& HomeUrl() {
    return GetAppConfig()->homeUrl;
}

// Registers handler on sender through add (one of ICoreWebView2's add_* methods); the token is not kept because
// nothing removes these registrations: they end with the browser.
template <typename HandlerInterface, typename AddMethod, typename Fn>
HRESULT Register(ICoreWebView2* sender, AddMethod add, Fn&& fn) {
    auto handler = webview2::Callback<HandlerInterface>(std::forward<Fn>(fn));
    if (!handler) return E_OUTOFMEMORY;
    EventRegistrationToken token{};
    return (sender->*add)(handler.Get(), &token);
}

}  // namespace

COREWEBVIEW2_PERMISSION_STATE PermissionStateFor(COREWEBVIEW2_PERMISSION_KIND kind, MediaPermission address) {
    if (kind != COREWEBVIEW2_PERMISSION_KIND_MICROPHONE && kind != COREWEBVIEW2_PERMISSION_KIND_CAMERA) {
        return COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    }
    switch (address) {
    case MediaPermission::Allow:
        return COREWEBVIEW2_PERMISSION_STATE_ALLOW;
    case MediaPermission::Ask:
        return COREWEBVIEW2_PERMISSION_STATE_DEFAULT;  // the runtime asks the student
    case MediaPermission::Deny:
        break;
    }
    return COREWEBVIEW2_PERMISSION_STATE_DENY;
}

HRESULT WebViewHost::SetupEventHandlers() {
    if (!webview) return E_POINTER;
    ICoreWebView2* view = webview.Get();

    Register<ICoreWebView2NavigationStartingEventHandler>(
        view, &ICoreWebView2::add_NavigationStarting,
        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) { return OnNavigationStarting(args); });
    Register<ICoreWebView2WebMessageReceivedEventHandler>(
        view, &ICoreWebView2::add_WebMessageReceived,
        [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return OnWebMessageReceived(args); });
    Register<ICoreWebView2NavigationCompletedEventHandler>(
        view, &ICoreWebView2::add_NavigationCompleted,
        [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            return OnNavigationCompleted(args);
        });
    Register<ICoreWebView2PermissionRequestedEventHandler>(
        view, &ICoreWebView2::add_PermissionRequested,
        [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) { return OnPermissionRequested(args); });
    Register<ICoreWebView2NewWindowRequestedEventHandler>(
        view, &ICoreWebView2::add_NewWindowRequested,
        [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) { return OnNewWindowRequested(args); });

    view->AddScriptToExecuteOnDocumentCreated(BuildServiceWorkerBlockScript().c_str(), nullptr);

    const HRESULT documentFilter = view->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    HRESULT workerFilter = E_NOINTERFACE;
    if (auto view22 = webview.As<ICoreWebView2_22>()) {
        workerFilter = view22->AddWebResourceRequestedFilterWithRequestSourceKinds(
            L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, kDocumentAndWorkerSources);
        if (FAILED(workerFilter)) {
            workerFilter = view22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
        }
    }
    if (FAILED(documentFilter) && FAILED(workerFilter)) return documentFilter;

    return Register<ICoreWebView2WebResourceRequestedEventHandler>(
        view, &ICoreWebView2::add_WebResourceRequested,
        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return OnWebResourceRequested(args);
        });
}

HRESULT WebViewHost::OnNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args) {
    if (!onNavigationStarting || !args) return S_OK;
    UniqueCoTaskString uri;
    if (FAILED(args->get_Uri(uri.Put())) || !uri) return S_OK;
    bool cancel = false;
    onNavigationStarting(uri.Get(), cancel);
    if (cancel) args->put_Cancel(TRUE);
    return S_OK;
}

HRESULT WebViewHost::OnWebMessageReceived(ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (!onWebMessageReceived || !args) return S_OK;
    UniqueCoTaskString text;
    if (SUCCEEDED(args->TryGetWebMessageAsString(text.Put())) && text) {
        onWebMessageReceived(text.Get());
        return S_OK;
    }
    UniqueCoTaskString json;
    if (SUCCEEDED(args->get_WebMessageAsJson(json.Put())) && json) onWebMessageReceived(json.Get());
    return S_OK;
}

HRESULT WebViewHost::OnNavigationCompleted(ICoreWebView2NavigationCompletedEventArgs* args) {
    if (!onNavigationCompleted || !args) return S_OK;
    BOOL isSuccess = FALSE;
    if (FAILED(args->get_IsSuccess(&isSuccess))) isSuccess = FALSE;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    if (isSuccess != TRUE && FAILED(args->get_WebErrorStatus(&status))) status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    onNavigationCompleted(isSuccess == TRUE, status);
    return S_OK;
}

HRESULT OnPermissionRequested(ICoreWebView2PermissionRequestedEventArgs* args) {
    if (!args) return S_OK;
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    if (FAILED(args->get_PermissionKind(&kind))) kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    UniqueCoTaskString uri;
    const MediaPermission address = SUCCEEDED(args->get_Uri(uri.Put())) && uri
                                        ? MediaPermissionFor(uri.Get(), HomeUrl())
                                        : MediaPermission::Deny;
    args->put_State(PermissionStateFor(kind, address));
    return S_OK;
}

HRESULT WebViewHost::OnNewWindowRequested(ICoreWebView2NewWindowRequestedEventArgs* args) {
    if (!args) return S_OK;
    // First, so that no window opens whatever happens below.
    args->put_Handled(TRUE);
    UniqueCoTaskString uri;
    // A request without an address (window.open() with none) gives an empty text: there is nothing to open.
    if (SUCCEEDED(args->get_Uri(uri.Put())) && uri && *uri.Get() && webview) Navigate(uri.Get());
    return S_OK;
}

void WebViewHost::ApplyWebViewSettings() {
    if (!webview) return;
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(webview->get_Settings(settings.Put())) || !settings) return;
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    if (auto settings3 = settings.As<ICoreWebView2Settings3>()) settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    if (auto settings7 = settings.As<ICoreWebView2Settings7>()) {
        settings7->put_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS_NONE);
    }
}

void WebViewHost::Navigate(const std::wstring& url) {
    if (!webview || IsInsecurePlatformUrl(url, HomeUrl())) return;
    webview->Navigate(url.c_str());
}

void WebViewHost::NavigateToString(const std::wstring& html) {
    if (webview) webview->NavigateToString(html.c_str());
}

void WebViewHost::GoBack() {
    if (!webview) return;
    BOOL canGoBack = FALSE;
    if (SUCCEEDED(webview->get_CanGoBack(&canGoBack)) && canGoBack == TRUE) webview->GoBack();
}

void WebViewHost::Reload() {
    if (webview) webview->Reload();
}

void WebViewHost::AddScriptOnDocumentCreated(const std::wstring& script) {
    if (webview) webview->AddScriptToExecuteOnDocumentCreated(script.c_str(), nullptr);
}

void WebViewHost::Resize(int width, int height) {
    if (!webview || !controller || width < 1 || height < 1) return;
    controller->put_Bounds(RECT{0, 0, width, height});
}

void WebViewHost::RefreshBounds() {
    if (!webview || !controller || !parentWindow || ::IsIconic(parentWindow)) return;
    RECT bounds{};
    if (SUCCEEDED(controller->get_Bounds(&bounds)) && bounds.right > bounds.left && bounds.bottom > bounds.top) {
        controller->put_Bounds(bounds);
    }
    controller->put_IsVisible(TRUE);
    controller->NotifyParentWindowPositionChanged();
}

void WebViewHost::SetVisible(bool visible) {
    if (webview && controller) controller->put_IsVisible(visible ? TRUE : FALSE);
}

void WebViewHost::NotifyParentWindowPositionChanged() {
    if (webview && controller) controller->NotifyParentWindowPositionChanged();
}

}  // namespace WebView
