#include "webview2/standin/standin_webview.h"

#include "webview2/standin/standin_events.h"

namespace standin {

// A scheme, then ':': what the real runtime accepts as an address at all.
bool HasScheme(const std::wstring& uri) {
    const size_t colon = uri.find(L':');
    if (colon == std::wstring::npos || colon == 0 || !iswalpha(uri[0])) return false;
    return std::all_of(uri.begin(), uri.begin() + static_cast<std::ptrdiff_t>(colon),
                       [](wchar_t c) { return iswalnum(c) || c == L'+' || c == L'-' || c == L'.'; });
}

void WebView::StartNavigation(const std::wstring& uri, Kind kind) {
    const uint64_t id = nextNavigation_++;
    if (PageNavigationStarting(uri, id)) {
        Later([uri, id](WebView& self) {
            self.CompleteNavigation(uri, id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
        });
        return;
    }
    Later([uri, id, kind](WebView& self) { self.LoadDocument(uri, id, kind); });
}

void WebView::LoadDocument(const std::wstring& uri, uint64_t navigationId, Kind kind) {
    bool success = true;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    // "about:" pages and NavigateToString's page make no request.
    if (kind != Kind::String && uri.rfind(L"about:", 0) != 0) {
        if (const auto response = RequestResource(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
                                                  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT,
                                                  nlohmann::json::object())) {
            success = response->Status() >= 200 && response->Status() < 300;
        } else if (const auto failure = GetScenario().NavigationFailure(uri)) {
            success = false;
            status = *failure;
        }
    }
    if (success) Commit(uri, kind);
    CompleteNavigation(uri, navigationId, success, status);
    if (success) RunPageActions(uri);
}

void WebView::RunPageActions(const std::wstring& uri) {
    for (const nlohmann::json& action : GetScenario().PageActions(uri)) {
        Later([action, uri](WebView& self) { self.RunPageAction(action, uri); });
    }
}

void WebView::CompleteNavigation(const std::wstring& uri, uint64_t navigationId, bool success,
                                 COREWEBVIEW2_WEB_ERROR_STATUS status) {
    Trace("navigationCompleted",
          {{"uri", Text(uri)}, {"navigationId", navigationId}, {"isSuccess", success}, {"webErrorStatus", status}});
    const auto args = Make<NavigationCompletedArgs>(success, status);
    navigationCompleted_.Raise(this, args.Get());
}

void WebView::Commit(const std::wstring& uri, Kind kind) {
    if (kind == Kind::Back) {
        if (current_ > 0) --current_;
    } else if (kind != Kind::Reload) {
        if (!history_.empty()) history_.resize(current_ + 1);
        history_.push_back(uri);
        current_ = history_.size() - 1;
    }
    view_->source = uri;
    view_->Repaint();
}

ComPtr<ResourceResponse> WebView::RequestResource(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                                  uint32_t sourceKind, const nlohmann::json& headers) {
    const auto args = RaiseResourceRequest(uri, context, sourceKind, headers);
    return args ? args->Response() : nullptr;
}

ComPtr<ResourceRequestedArgs> WebView::RaiseResourceRequest(const std::wstring& uri,
                                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                                            uint32_t sourceKind, const nlohmann::json& headers) {
    const bool matched = std::any_of(filters_.begin(), filters_.end(), [&](const Filter& filter) {
        return (filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context) &&
               (filter.sourceKinds & sourceKind) != 0 && WildcardMatch(filter.uri.c_str(), uri.c_str());
    });
    const bool raised = matched && !webResourceRequested_.Empty();
    Trace("resourceRequest",
          {{"uri", Text(uri)}, {"resourceContext", context}, {"sourceKind", sourceKind}, {"raised", raised}});
    if (!raised) return nullptr;

    std::vector<std::pair<std::wstring, std::wstring>> initial;
    for (const auto& [name, value] : headers.items()) {
        if (value.is_string()) initial.emplace_back(FromUtf8(name), FromUtf8(value.get<std::string>()));
    }
    const auto request = Make<ResourceRequest>(uri, Make<RequestHeaders>(uri, std::move(initial)));
    const auto args = Make<ResourceRequestedArgs>(uri, request, context);
    webResourceRequested_.Raise(this, args.Get());
    return args;
}

void WebView::RunPageAction(const nlohmann::json& action, const std::wstring& pageUri) {
    const std::string kind = action["do"].get<std::string>();
    if (kind == "postString" || kind == "postJson") {
        PageMessage(pageUri, (kind == "postString" ? action["message"] : action["json"]).dump());
    } else if (kind == "request") {
        RequestResource(FromUtf8(action["uri"].get<std::string>()),
                        static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(
                            action.value("context", static_cast<int>(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER))),
                        action.value("sourceKind", 1u), action.value("headers", nlohmann::json::object()));
    } else if (kind == "permission") {
        const std::wstring uri = action.contains("uri") ? FromUtf8(action["uri"].get<std::string>()) : pageUri;
        PagePermission(uri, static_cast<COREWEBVIEW2_PERMISSION_KIND>(action["kind"].get<int>()));
    } else if (kind == "newWindow") {
        PageNewWindow(FromUtf8(action.value("uri", std::string())));
    } else if (kind == "navigate") {
        StartNavigation(FromUtf8(action["uri"].get<std::string>()), Kind::Navigate);
    } else if (kind == "kill") {
        environment_->Kill();
    }
}

HRESULT STDMETHODCALLTYPE WebView::Print(ICoreWebView2PrintSettings* printSettings,
                                         ICoreWebView2PrintCompletedHandler* handler) {
    return Guard([&] {
        const auto* settings = dynamic_cast<const PrintSettings*>(printSettings);
        HRESULT hr = closed_ ? kInvalidState : S_OK;
        if (SUCCEEDED(hr)) hr = GetScenario().Failure("Print");
        Trace("print", {{"printerName", settings ? Json(Text(settings->PrinterName())) : Json(nullptr)},
                        {"hr", HexResult(hr)}});
        if (FAILED(hr)) return hr;
        if (page_) {
            PrintPage(settings ? settings->PrinterName() : std::wstring(),
                      ComPtr<ICoreWebView2PrintCompletedHandler>::Share(handler));
            return S_OK;
        }
        return Later([done = ComPtr<ICoreWebView2PrintCompletedHandler>::Share(handler)](WebView& self) {
            const PrintOutcome outcome = self.GetScenario().Print();
            Trace("printCompleted", {{"errorCode", HexResult(outcome.errorCode)}, {"status", outcome.status}});
            if (done) done->Invoke(outcome.errorCode, outcome.status);
        });
    });
}

}  // namespace standin
