#pragma once
// One webview's page in Chromium: a target with its flattened session, the DevTools mapping of the webview's calls
// and events, its frames painted in the view and the view's input sent to it.

#include <WebView2.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "webview2/standin/cdp_connection.h"
#include "webview2/standin/standin_resources.h"
#include "webview2/standin/standin_view.h"

namespace standin {

// What the page needs of its webview; the webview raises the events and traces them.
class PageOwner {
public:
    virtual ~PageOwner() = default;
    // NavigationStarting; true when a handler cancelled it.
    virtual bool PageNavigationStarting(const std::wstring& uri, uint64_t navigationId) = 0;
    virtual void PageNavigationCompleted(const std::wstring& uri, uint64_t navigationId, bool success,
                                         COREWEBVIEW2_WEB_ERROR_STATUS status) = 0;
    virtual void PageSourceChanged(const std::wstring& uri) = 0;
    virtual void PageMessage(const std::wstring& uri, const std::string& json) = 0;
    // The outcome of the resource filters and WebResourceRequested for one request.
    struct ResourceOutcome {
        bool raised = false;
        ComPtr<ResourceResponse> response;  // answer in place of the network
        std::optional<std::vector<std::pair<std::wstring, std::wstring>>> headers;  // changed request headers
    };
    virtual ResourceOutcome PageResourceRequest(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                                const nlohmann::json& headers) = 0;
    virtual bool PageNewWindow(const std::wstring& uri) = 0;  // true when the host handled it
    virtual void PageFullscreen(bool contains) = 0;
    // PermissionRequested; the state the host set.
    virtual COREWEBVIEW2_PERMISSION_STATE PagePermission(const std::wstring& uri,
                                                         COREWEBVIEW2_PERMISSION_KIND kind) = 0;
    // The settings that change what the view does with input.
    virtual bool ZoomControlEnabled() const = 0;
    virtual bool AcceleratorKeysEnabled() const = 0;
};

class ChromiumPage : public std::enable_shared_from_this<ChromiumPage> {
public:
    ChromiumPage(std::shared_ptr<CdpConnection> cdp, std::shared_ptr<ViewState> view, PageOwner* owner);
    ~ChromiumPage();

    // Creates and prepares the target at the view's size; done gets S_OK or the failure.
    void Attach(int width, int height, std::function<void(HRESULT)> done);
    // The webview is closing: no more events; the target is closed.
    void Close();

    void Navigate(const std::wstring& uri);
    void NavigateToString(const std::wstring& html);
    void Reload();
    void GoBack();
    bool CanGoBack() const { return canGoBack_; }
    const std::wstring& Source() const { return source_; }
    bool ContainsFullScreenElement() const { return fullscreen_; }
    void AddScript(const std::wstring& script, std::function<void(HRESULT, const std::wstring&)> done);
    void ExecuteScript(const std::wstring& script, std::function<void(HRESULT, const std::string&)> done);
    void PostMessageJson(const std::string& json);
    void Resize(int width, int height);
    void SetVisible(bool visible);
    // The page as PDF bytes (Page.printToPDF); done gets S_OK and the bytes or the failure.
    void PrintToPdf(std::function<void(HRESULT, const std::string&)> done);

private:
    struct Navigation {
        uint64_t id = 0;
        std::wstring uri;
        std::string networkId;
        int status = 0;  // the document's HTTP status once known
    };

    void OnEvent(const std::string& method, const nlohmann::json& params);
    void OnRequestPaused(const nlohmann::json& params);
    void OnLoadingFailed(const nlohmann::json& params);
    void OnFrameNavigated(const nlohmann::json& params);
    void OnLoaded();
    void OnBinding(const nlohmann::json& params);
    void OnScreencastFrame(const nlohmann::json& params);
    // Paints a decoded frame: one of the view's size always, another only over a frame that does not fit either.
    void ShowFrame(std::unique_ptr<Frame> frame);
    bool Fits(const Frame& frame) const { return frame.width == width_ && frame.height == height_; }
    // While the painted frame does not fit the view (for a while after each resize): a screenshot when the
    // screencast sends no frame that fits.
    void WatchFrameSize();
    void StopFrameWatch();
    void CheckFrameSize();
    static void CALLBACK FrameWatchTimer(HWND, UINT, UINT_PTR timer, DWORD);
    void OnInput(UINT message, WPARAM wParam, LPARAM lParam);
    // Browser keys and zoom, handled here as the runtime's browser does; false: the page gets the input.
    bool HandleBrowserInput(UINT message, WPARAM wParam);
    void OnWindowOpen(const nlohmann::json& params);
    void OnPermissionRequest(const nlohmann::json& record);
    void Continue(const std::string& requestId, const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                  const nlohmann::json& headers);
    void Complete(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status);
    void StartOwnNavigation(const std::wstring& uri);
    void RefreshHistory();
    void Send(const std::string& method, nlohmann::json params = nlohmann::json::object(), CdpCallback done = nullptr);
    // A callback that runs only while this page is alive and open.
    CdpCallback Alive(std::function<void(ChromiumPage&, const CdpResult&)> body);

    std::shared_ptr<CdpConnection> cdp_;
    std::shared_ptr<ViewState> view_;
    PageOwner* owner_;
    std::string targetId_;
    std::string sessionId_;
    std::set<int> mainContexts_;  // the top frame's default execution contexts
    std::optional<Navigation> current_;
    std::set<std::string> cancelledRequests_;  // network ids of documents a handler cancelled
    std::optional<std::wstring> pendingHtml_;  // NavigateToString's content, set once about:blank is shown
    std::wstring source_ = L"about:blank";
    std::vector<int> history_;  // entry ids; historyIndex_ is the current one
    int historyIndex_ = 0;
    uint64_t nextNavigation_ = 1;
    bool canGoBack_ = false;
    bool fullscreen_ = false;
    bool firstFrame_ = true;
    bool closed_ = false;
    int buttons_ = 0;
    double zoom_ = 1.0;
    int width_ = 0;  // the view's size, as the page was last given it
    int height_ = 0;
    UINT_PTR frameWatch_ = 0;  // the timer of WatchFrameSize
    int frameChecks_ = 0;  // since the last resize
    bool capturing_ = false;
    std::string frameSession_;
};

}  // namespace standin
