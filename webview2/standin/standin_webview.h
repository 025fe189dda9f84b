#pragma once
// The webview: navigation and history, scripts, web messages, resource filters, permissions, new windows, printing.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webview2/standin/chromium_page.h"
#include "webview2/standin/standin_com.h"
#include "webview2/standin/standin_environment.h"
#include "webview2/standin/standin_resources.h"
#include "webview2/standin/standin_settings.h"
#include "webview2/standin/standin_view.h"

namespace standin {

// A scheme, then ':': what the runtime accepts as an address at all.
bool HasScheme(const std::wstring& uri);

class WebView final : public Object<ICoreWebView2_22>, public PageOwner {
public:
    WebView(ComPtr<Environment> environment, std::shared_ptr<ViewState> view)
        : environment_(std::move(environment)), view_(std::move(view)),
          settings_(Make<Settings>(environment_->GetScenario())) {}

    // The Chromium backend's page: the calls go there and its events come back through PageOwner.
    void SetPage(std::shared_ptr<ChromiumPage> page) { page_ = std::move(page); }
    const std::shared_ptr<ChromiumPage>& Page() const { return page_; }

    // The controller was closed: handlers are let go and nothing more happens.
    void OnClosed() {
        closed_ = true;
        if (page_) page_->Close();
        page_.reset();
        fullscreenChanged_.Clear();
        navigationStarting_.Clear();
        navigationCompleted_.Clear();
        webMessageReceived_.Clear();
        permissionRequested_.Clear();
        newWindowRequested_.Clear();
        webResourceRequested_.Clear();
    }

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        return Guard([&] {
            if (!settings) return E_POINTER;
            *settings = nullptr;
            if (closed_) return kInvalidState;
            const HRESULT hr = GetScenario().Failure("get_Settings");
            return FAILED(hr) ? hr : HandOut(settings_, settings);
        });
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        return Guard([&] {
            HRESULT hr = closed_ ? kInvalidState : (uri && HasScheme(uri) ? S_OK : E_INVALIDARG);
            Trace("navigate", {{"uri", TextOrNull(uri)}, {"hr", HexResult(hr)}});
            if (FAILED(hr)) return hr;
            return Later([target = std::wstring(uri)](WebView& self) {
                if (self.page_) self.page_->Navigate(target);
                else self.StartNavigation(target, Kind::Navigate);
            });
        });
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) override {
        return Guard([&] {
            HRESULT hr = closed_ ? kInvalidState : (htmlContent ? S_OK : E_INVALIDARG);
            Trace("navigateToString", {{"html", TextOrNull(htmlContent)}, {"hr", HexResult(hr)}});
            if (FAILED(hr)) return hr;
            return Later([html = std::wstring(htmlContent)](WebView& self) {
                if (self.page_) self.page_->NavigateToString(html);
                else self.StartNavigation(StringPageUri(html), Kind::String);
            });
        });
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return Register("NavigationStarting", "add_NavigationStarting", navigationStarting_, handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
        return Unregister("NavigationStarting", navigationStarting_, token);
    }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                      EventRegistrationToken* token) override {
        return Register("NavigationCompleted", "add_NavigationCompleted", navigationCompleted_, handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override {
        return Unregister("NavigationCompleted", navigationCompleted_, token);
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        return Guard([&] {
            HRESULT hr = closed_ ? kInvalidState : (javaScript ? S_OK : E_INVALIDARG);
            if (SUCCEEDED(hr)) hr = GetScenario().Failure("AddScriptToExecuteOnDocumentCreated");
            Trace("addScript", {{"script", TextOrNull(javaScript)}, {"hr", HexResult(hr)}});
            if (FAILED(hr)) return hr;
            if (page_) {
                using Handler = ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
                page_->AddScript(javaScript, [done = ComPtr<Handler>::Share(handler)](HRESULT outcome,
                                                                                   const std::wstring& id) {
                    if (done) done->Invoke(outcome, id.c_str());
                });
                return S_OK;
            }
            if (!handler) return hr;
            const std::wstring id = std::to_wstring(nextScript_++);
            return Later([id, done = ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::Share(
                                  handler)](WebView&) { done->Invoke(S_OK, id.c_str()); });
        });
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) override {
        return Guard([&] {
            HRESULT hr = closed_ ? kInvalidState : S_OK;
            if (SUCCEEDED(hr) && (!webMessageAsJson || !nlohmann::json::accept(ToUtf8(webMessageAsJson))))
                hr = E_INVALIDARG;
            Trace("postWebMessage", {{"json", TextOrNull(webMessageAsJson)}, {"hr", HexResult(hr)}});
            if (SUCCEEDED(hr) && page_) page_->PostMessageJson(ToUtf8(webMessageAsJson));
            return hr;
        });
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) override {
        return Guard([&] {
            const HRESULT hr = closed_ ? kInvalidState : (webMessageAsString ? S_OK : E_INVALIDARG);
            const Json json = webMessageAsString ? Json(ToUtf8(webMessageAsString)) : Json(nullptr);
            Trace("postWebMessage", {{"json", webMessageAsString ? Json(json.dump()) : Json(nullptr)},
                                     {"hr", HexResult(hr)}});
            if (SUCCEEDED(hr) && page_) page_->PostMessageJson(json.dump());
            return hr;
        });
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        return Guard([&] { return CopyOut(page_ ? page_->Source() : view_->source, uri); });
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript,
                                            ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
        ICoreWebView2ContainsFullScreenElementChangedEventHandler* handler, EventRegistrationToken* token) override {
        return Register("ContainsFullScreenElementChanged", "add_ContainsFullScreenElementChanged", fullscreenChanged_,
                        handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken token) override {
        return Unregister("ContainsFullScreenElementChanged", fullscreenChanged_, token);
    }
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* contains) override {
        if (!contains) return E_POINTER;
        *contains = page_ && page_->ContainsFullScreenElement() ? TRUE : FALSE;
        return S_OK;
    }

    // PageOwner: the Chromium page's events.
    bool PageNavigationStarting(const std::wstring& uri, uint64_t navigationId) override;
    void PageNavigationCompleted(const std::wstring& uri, uint64_t navigationId, bool success,
                                 COREWEBVIEW2_WEB_ERROR_STATUS status) override;
    void PageSourceChanged(const std::wstring& uri) override { view_->source = uri; }
    void PageMessage(const std::wstring& uri, const std::string& json) override;
    ResourceOutcome PageResourceRequest(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                        const nlohmann::json& headers) override;
    bool PageNewWindow(const std::wstring& uri) override;
    void PageFullscreen(bool contains) override;
    COREWEBVIEW2_PERMISSION_STATE PagePermission(const std::wstring& uri, COREWEBVIEW2_PERMISSION_KIND kind) override;
    bool ZoomControlEnabled() const override { return settings_->ZoomControl(); }
    bool AcceleratorKeysEnabled() const override { return settings_->AcceleratorKeys(); }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return Register("WebMessageReceived", "add_WebMessageReceived", webMessageReceived_, handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
        return Unregister("WebMessageReceived", webMessageReceived_, token);
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override {
        if (!value) return E_POINTER;
        *value = 0;
        if (closed_) return kInvalidState;
        const HRESULT hr = GetScenario().Failure("get_BrowserProcessId");
        if (FAILED(hr)) return hr;
        *value = environment_->BrowserProcessId();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* canGoBack) override {
        if (!canGoBack) return E_POINTER;
        *canGoBack = (page_ ? page_->CanGoBack() : current_ > 0) ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GoBack() override {
        return Guard([&] {
            if (closed_) return kInvalidState;
            if (page_) {
                Trace("goBack", {{"canGoBack", page_->CanGoBack()}});
                return Later([](WebView& self) { self.page_->GoBack(); });
            }
            Trace("goBack", {{"canGoBack", current_ > 0}});
            if (current_ == 0) return S_OK;
            return Later([target = history_[current_ - 1]](WebView& self) { self.StartNavigation(target, Kind::Back); });
        });
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        return Guard([&] {
            if (closed_) return kInvalidState;
            Trace("reload");
            if (page_) return Later([](WebView& self) { self.page_->Reload(); });
            return Later([target = view_->source](WebView& self) { self.StartNavigation(target, Kind::Reload); });
        });
    }
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                      EventRegistrationToken* token) override {
        return Register("PermissionRequested", "add_PermissionRequested", permissionRequested_, handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override {
        return Unregister("PermissionRequested", permissionRequested_, token);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return Register("NewWindowRequested", "add_NewWindowRequested", newWindowRequested_, handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
        return Unregister("NewWindowRequested", newWindowRequested_, token);
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        return AddFilter("AddWebResourceRequestedFilter", uri, context, std::nullopt);
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                       EventRegistrationToken* token) override {
        return Register("WebResourceRequested", "add_WebResourceRequested", webResourceRequested_, handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
        return Unregister("WebResourceRequested", webResourceRequested_, token);
    }
    HRESULT STDMETHODCALLTYPE Print(ICoreWebView2PrintSettings* printSettings,
                                    ICoreWebView2PrintCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
        return AddFilter("AddWebResourceRequestedFilterWithRequestSourceKinds", uri, context,
                         static_cast<uint32_t>(kinds));
    }

protected:
    bool Answers(REFIID iid) const override {
        if (IsEqualIID(iid, __uuidof(ICoreWebView2))) return true;
        if (IsEqualIID(iid, __uuidof(ICoreWebView2_16))) return !GetScenario().Absent("ICoreWebView2_16");
        if (IsEqualIID(iid, __uuidof(ICoreWebView2_22))) return !GetScenario().Absent("ICoreWebView2_22");
        return false;
    }

private:
    enum class Kind { Navigate, String, Back, Reload };
    struct Filter {
        std::wstring uri;
        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
        uint32_t sourceKinds;
    };

    Scenario& GetScenario() const { return *environment_->GetScenario(); }

    // Runs step later through the message queue, unless the browser has been closed by then.
    HRESULT Later(std::function<void(WebView&)> step) {
        auto self = ComPtr<WebView>::Share(this);
        const bool posted = PostTask([self, step = std::move(step)] {
            if (!self->closed_) step(*self.Get());
        });
        return posted ? S_OK : E_FAIL;
    }

    template <typename Handler>
    HRESULT Register(const char* name, const char* method, EventList<Handler>& list, Handler* handler,
                     EventRegistrationToken* token) {
        return Guard([&] {
            HRESULT hr = closed_ ? kInvalidState : GetScenario().Failure(method);
            if (SUCCEEDED(hr)) hr = list.Add(handler, token);
            Trace("register", {{"name", name}, {"hr", HexResult(hr)}});
            return hr;
        });
    }
    template <typename Handler>
    HRESULT Unregister(const char* name, EventList<Handler>& list, EventRegistrationToken token) {
        return Guard([&] {
            list.Remove(token);
            Trace("unregister", {{"name", name}});
            return S_OK;
        });
    }

    HRESULT AddFilter(const char* method, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                      std::optional<uint32_t> sourceKinds) {
        return Guard([&] {
            HRESULT hr = closed_ ? kInvalidState : (uri ? S_OK : E_INVALIDARG);
            if (SUCCEEDED(hr)) hr = GetScenario().Failure(method);
            Trace("addFilter", {{"uri", TextOrNull(uri)},
                                {"resourceContext", context},
                                {"requestSourceKinds", sourceKinds ? Json(*sourceKinds) : Json(nullptr)},
                                {"hr", HexResult(hr)}});
            // The filter without source kinds sees the requests of documents only.
            if (SUCCEEDED(hr))
                filters_.push_back({uri, context, sourceKinds.value_or(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT)});
            return hr;
        });
    }

    void StartNavigation(const std::wstring& uri, Kind kind);
    void LoadDocument(const std::wstring& uri, uint64_t navigationId, Kind kind);
    void CompleteNavigation(const std::wstring& uri, uint64_t navigationId, bool success,
                            COREWEBVIEW2_WEB_ERROR_STATUS status);
    void Commit(const std::wstring& uri, Kind kind);
    void RunPageAction(const nlohmann::json& action, const std::wstring& pageUri);
    ComPtr<ResourceResponse> RequestResource(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                             uint32_t sourceKind, const nlohmann::json& headers);
    // Traces the request and raises WebResourceRequested when a filter matches; null when not raised.
    ComPtr<ResourceRequestedArgs> RaiseResourceRequest(const std::wstring& uri,
                                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, uint32_t sourceKind,
                                                       const nlohmann::json& headers);
    void RunPageActions(const std::wstring& uri);
    // The Chromium backend's Print: the page's PDF handed to the print sink.
    void PrintPage(const std::wstring& printerName, ComPtr<ICoreWebView2PrintCompletedHandler> done);

    ComPtr<Environment> environment_;
    std::shared_ptr<ViewState> view_;
    ComPtr<Settings> settings_;
    EventList<ICoreWebView2NavigationStartingEventHandler> navigationStarting_;
    EventList<ICoreWebView2NavigationCompletedEventHandler> navigationCompleted_;
    EventList<ICoreWebView2WebMessageReceivedEventHandler> webMessageReceived_;
    EventList<ICoreWebView2PermissionRequestedEventHandler> permissionRequested_;
    EventList<ICoreWebView2NewWindowRequestedEventHandler> newWindowRequested_;
    EventList<ICoreWebView2WebResourceRequestedEventHandler> webResourceRequested_;
    EventList<ICoreWebView2ContainsFullScreenElementChangedEventHandler> fullscreenChanged_;
    std::shared_ptr<ChromiumPage> page_;
    std::vector<Filter> filters_;
    std::vector<std::wstring> history_;  // committed documents; current_ indexes the one shown
    size_t current_ = 0;
    uint64_t nextNavigation_ = 1;
    unsigned nextScript_ = 1;
    bool closed_ = false;
};

}  // namespace standin
