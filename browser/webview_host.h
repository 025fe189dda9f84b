#pragma once
// WebView::WebViewHost: one WebView2 browser filling one top-level window. The owner sets the callbacks, calls
// Initialize (synchronous; onInitialized runs before it returns), drives the browser through the wrappers, and
// DestroyWebViews closes and frees it. UI thread only, except where a member says otherwise.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <WebView2.h>

#include "app/win_handles.h"
#include "browser/webview_rules.h"

namespace WebView {

// Shared between Initialize and the two creation handlers of one attempt; a handler that runs after Initialize has
// returned still finds it, because each pending handler holds a reference of its own.
struct AttemptState {
    bool done = false;
    HRESULT hr = E_PENDING;
    std::wstring stage = Stage::kPending;
};

class WebViewHost {
public:
    WebViewHost();
    ~WebViewHost();
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;

    // Callbacks of the owner; an empty one is skipped.
    std::function<void(const std::wstring& uri, bool& cancel)> onNavigationStarting;
    std::function<void(const std::wstring& uri, ICoreWebView2WebResourceRequestedEventArgs* args)>
        onWebResourceRequested;
    std::function<void(const std::wstring& message)> onWebMessageReceived;
    std::function<void(bool success, HRESULT hr)> onInitialized;
    std::function<void(bool isSuccess, COREWEBVIEW2_WEB_ERROR_STATUS webErrorStatus)> onNavigationCompleted;

    HWND parentWindow = nullptr;
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> webview;  // every wrapper does nothing while it is null
    UniqueKernelHandle browserExitEvent;  // manual reset; signalled when the browser process exits
    EventRegistrationToken exitToken{};
    bool exitHandlerRegistered = false;
    bool closed = false;
    // Set while Initialize runs: the teardown must leave the host alone then.
    bool initializing = false;
    HRESULT lastError = S_OK;
    std::wstring statusText;

    // Creation and teardown.
    bool Initialize(HWND parent, const std::wstring& userDataFolder, int attempts);
    // Closes the browser once per arming and waits up to timeoutMs for its process, dispatching incoming calls.
    void CloseAndWaitForBrowserExit(std::uint32_t timeoutMs);
    void RegisterBrowserProcessExitHandler();
    HRESULT OnEnvironmentCreated(const std::shared_ptr<AttemptState>& state, HWND parent, HRESULT result,
                                 ICoreWebView2Environment* createdEnvironment);
    HRESULT OnControllerCreated(const std::shared_ptr<AttemptState>& state, HWND parent, HRESULT result,
                                ICoreWebView2Controller* createdController);
    HRESULT OnBrowserProcessExited();

    // Event handlers, registered by SetupEventHandlers; each answers S_OK to the runtime.
    HRESULT SetupEventHandlers();
    HRESULT OnNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT OnWebMessageReceived(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT OnNavigationCompleted(ICoreWebView2NavigationCompletedEventArgs* args);
    HRESULT OnNewWindowRequested(ICoreWebView2NewWindowRequestedEventArgs* args);
    // The resource filter; E_FAIL only when the event carries no request.
    HRESULT OnWebResourceRequested(ICoreWebView2WebResourceRequestedEventArgs* args);

    // Wrappers; none reports a result.
    void ApplyWebViewSettings();
    // Drops plain-http addresses of the platform's hosts silently.
    void Navigate(const std::wstring& url);
    void NavigateToString(const std::wstring& html);
    void GoBack();
    void Reload();
    void AddScriptOnDocumentCreated(const std::wstring& script);
    // Ignores sizes below 1 (a minimised window).
    void Resize(int width, int height);
    // Unless the parent is minimised: re-applies the bounds, shows the browser, reports the parent's move.
    void RefreshBounds();
    void SetVisible(bool visible);
    void NotifyParentWindowPositionChanged();

    // A page's print request: the printer dialog, then the print, its outcome posted to the page as a printResult
    // message. Nothing happens while there is no browser. When the teardown came while the dialog was open, nothing
    // is printed or posted, and the last dialog to return frees the host.
    void ShowSystemPrintDialog();
    // The teardown's part while print dialogs run: ends them and leaves the freeing of the host to the last one's
    // return. False when none is open: the caller frees the host itself.
    bool HandOverReleaseToPrintDialogs();

    // The windows of the print dialogs running below on this thread, innermost last; an entry is null until its
    // dialog exists and after it has gone.
    std::vector<HWND*> openPrintDialogs;
    bool releaseAfterPrintDialogs = false;
};

// The completion of one print request on the browser that made it: posts the printResult for its outcome; S_OK.
HRESULT OnPrintCompleted(ICoreWebView2* view, HRESULT errorCode, COREWEBVIEW2_PRINT_STATUS printStatus);

// The permission decision: microphone and camera are allowed, asked of the student or denied by the page's address,
// every other kind is left to the runtime. Holds no host.
HRESULT OnPermissionRequested(ICoreWebView2PermissionRequestedEventArgs* args);
COREWEBVIEW2_PERMISSION_STATE PermissionStateFor(COREWEBVIEW2_PERMISSION_KIND kind, MediaPermission address);

// Set once the first pin-failure worker has started; process-wide.
bool PinFailureReported();
// The worker's body: owns its copy of the host; never returns (the report ends the process).
[[noreturn]] void PinFailureThreadBody(std::wstring host);
[[noreturn]] void ShowPinFailureAndExit(const std::wstring& host);

}  // namespace WebView
