#include "webview2/standin/chromium_page.h"

#include <windowsx.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <wincrypt.h>

#include "webview2/standin/cdp_mapping.h"
#include "webview2/standin/standin_support.h"

// page_bridge.js, embedded by cmake/embed_file.cmake.
extern const unsigned char kPageBridgeScript[];
extern const std::size_t kPageBridgeScriptSize;

namespace standin {
namespace {

constexpr char kBinding[] = "__orvelWebViewBridge";
constexpr char kDeliver[] = "__orvelDeliver";
constexpr char kPermit[] = "__orvelPermit";

// After a resize the screencast may send no frame of the new size at all: it drops the frame in which it notices the
// new size, and a page that does not change gives it no other. Checked this often, a screenshot stands in for it, up
// to this many screenshots.
constexpr UINT kFrameCheckMs = 150;
constexpr int kFrameChecks = 40;
thread_local std::map<UINT_PTR, std::weak_ptr<ChromiumPage>> frameWatches;

struct PermissionName {
    const char* page;     // the bridge's name
    COREWEBVIEW2_PERMISSION_KIND kind;
    const char* browser;  // Browser.grantPermissions' name
};
constexpr PermissionName kPermissions[] = {
    {"camera", COREWEBVIEW2_PERMISSION_KIND_CAMERA, "videoCapture"},
    {"microphone", COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, "audioCapture"},
    {"geolocation", COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, "geolocation"},
    {"notifications", COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, "notifications"},
    {"clipboardRead", COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, "clipboardReadWrite"},
};

// The origin of an address ("https://host:port"), as Browser.grantPermissions takes it.
std::string OriginOf(const std::string& uri) {
    const size_t scheme = uri.find("://");
    if (scheme == std::string::npos) return uri;
    const size_t path = uri.find_first_of("/?#", scheme + 3);
    return path == std::string::npos ? uri : uri.substr(0, path);
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

std::string BridgeScript() {
    const std::string script(reinterpret_cast<const char*>(kPageBridgeScript), kPageBridgeScriptSize);
    return Replace(Replace(Replace(script, "@BINDING@", kBinding), "@DELIVER@", kDeliver), "@PERMIT@",
                   kPermit);
}

std::string Base64Decode(const std::string& text) {
    DWORD size = 0;
    if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr, &size,
                                nullptr, nullptr))
        return {};
    std::string bytes(size, '\0');
    if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                                reinterpret_cast<BYTE*>(bytes.data()), &size, nullptr, nullptr))
        return {};
    bytes.resize(size);
    return bytes;
}

std::string Base64Encode(const std::string& bytes) {
    if (bytes.empty()) return {};
    DWORD size = 0;
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    if (!::CryptBinaryToStringA(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), flags,
                                nullptr, &size))
        return {};
    std::string text(size, '\0');
    if (!::CryptBinaryToStringA(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), flags,
                                text.data(), &size))
        return {};
    text.resize(size);
    return text;
}

HRESULT Failure(const CdpResult& result) {
    if (result.Ok()) return S_OK;
    if (result.error == "timeout") return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    if (result.error == "disconnected") return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    return E_FAIL;
}

bool IsNetworkScheme(const std::wstring& uri) {
    return uri.rfind(L"http://", 0) == 0 || uri.rfind(L"https://", 0) == 0;
}

int Modifiers() {
    int modifiers = 0;
    if (::GetKeyState(VK_MENU) < 0) modifiers |= 1;
    if (::GetKeyState(VK_CONTROL) < 0) modifiers |= 2;
    if (::GetKeyState(VK_SHIFT) < 0) modifiers |= 8;
    return modifiers;
}

}  // namespace

ChromiumPage::ChromiumPage(std::shared_ptr<CdpConnection> cdp, std::shared_ptr<ViewState> view, PageOwner* owner)
    : cdp_(std::move(cdp)), view_(std::move(view)), owner_(owner) {}

ChromiumPage::~ChromiumPage() {
    StopFrameWatch();
    if (!sessionId_.empty()) cdp_->DropEvents(sessionId_);
}

CdpCallback ChromiumPage::Alive(std::function<void(ChromiumPage&, const CdpResult&)> body) {
    return [weak = weak_from_this(), body = std::move(body)](const CdpResult& result) {
        const auto self = weak.lock();
        if (self && !self->closed_) body(*self, result);
    };
}

void ChromiumPage::Send(const std::string& method, nlohmann::json params, CdpCallback done) {
    cdp_->Send(method, std::move(params), sessionId_, std::move(done));
}

void ChromiumPage::Attach(int width, int height, std::function<void(HRESULT)> done) {
    auto fail = [done](const CdpResult& result) { done(Failure(result)); };
    cdp_->Send("Target.createTarget", {{"url", "about:blank"}}, "",
               Alive([=](ChromiumPage& self, const CdpResult& created) {
                   if (!created.Ok()) return fail(created);
                   self.targetId_ = created.value.value("targetId", std::string());
                   self.cdp_->Send(
                       "Target.attachToTarget", {{"targetId", self.targetId_}, {"flatten", true}}, "",
                       self.Alive([=](ChromiumPage& page, const CdpResult& attached) {
                           if (!attached.Ok()) return fail(attached);
                           page.sessionId_ = attached.value.value("sessionId", std::string());
                           page.cdp_->OnEvents(page.sessionId_,
                                               [weak = page.weak_from_this()](const std::string& method,
                                                                              const nlohmann::json& params) {
                                                   if (const auto alive = weak.lock(); alive && !alive->closed_)
                                                       alive->OnEvent(method, params);
                                               });
                           page.view_->input = [weak = page.weak_from_this()](UINT message, WPARAM wParam,
                                                                               LPARAM lParam) {
                               if (const auto alive = weak.lock(); alive && !alive->closed_)
                                   alive->OnInput(message, wParam, lParam);
                           };
                           // Chromium answers what its browser side handles (Fetch, the screencast) at once,
                           // and what the page's renderer handles (Page, Runtime, Network, Log, the scripts) once
                           // that renderer runs, which takes a while on a loaded machine. The page is ready when
                           // every one has answered: a navigation started earlier loads its document before the
                           // renderer has the page's events and the bridge.
                           auto setup = std::make_shared<std::pair<int, CdpResult>>(0, CdpResult());
                           auto step = [setup, done](ChromiumPage&, const CdpResult& result) {
                               if (!result.Ok() && setup->second.Ok()) setup->second = result;
                               if (--setup->first == 0) done(Failure(setup->second));
                           };
                           auto send = [&page, setup, step](const std::string& method, nlohmann::json params) {
                               ++setup->first;
                               page.Send(method, std::move(params), page.Alive(step));
                           };
                           send("Page.enable", nlohmann::json::object());
                           send("Runtime.enable", nlohmann::json::object());
                           send("Network.enable", nlohmann::json::object());
                           send("Log.enable", nlohmann::json::object());
                           send("Runtime.addBinding", {{"name", kBinding}});
                           send("Page.addScriptToEvaluateOnNewDocument", {{"source", BridgeScript()}});
                           send("Fetch.enable", {{"patterns", {{{"urlPattern", "*"}, {"requestStage", "Request"}}}}});
                           page.Resize(width, height);
                           send("Page.startScreencast", {{"format", "jpeg"}, {"quality", 90}, {"everyNthFrame", 1}});
                       }));
               }));
}

void ChromiumPage::Close() {
    if (closed_) return;
    closed_ = true;
    StopFrameWatch();
    view_->input = nullptr;
    if (!sessionId_.empty()) cdp_->DropEvents(sessionId_);
    if (!targetId_.empty()) cdp_->Send("Target.closeTarget", {{"targetId", targetId_}});
}

// ---- Navigation ----------------------------------------------------------------------------------------------------

void ChromiumPage::Navigate(const std::wstring& uri) {
    // Network addresses raise NavigationStarting from the paused document request; others before they start.
    if (!IsNetworkScheme(uri)) {
        StartOwnNavigation(uri);
        if (!current_) return;  // cancelled
    }
    Send("Page.navigate", {{"url", ToUtf8(uri)}}, Alive([uri](ChromiumPage& self, const CdpResult& result) {
             const std::string error = result.Ok() ? result.value.value("errorText", std::string()) : result.error;
             // A failed start that no network event reports (an address Chromium refuses at once).
             if (!error.empty() && self.current_ && self.current_->uri == uri && self.current_->networkId.empty())
                 self.Complete(false, WebErrorStatusFromNetError(error));
         }));
}

void ChromiumPage::StartOwnNavigation(const std::wstring& uri) {
    const uint64_t id = nextNavigation_++;
    if (owner_->PageNavigationStarting(uri, id)) {
        PostTask([weak = weak_from_this(), uri, id] {
            if (const auto self = weak.lock(); self && !self->closed_)
                self->owner_->PageNavigationCompleted(uri, id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
        });
        return;
    }
    current_ = Navigation{id, uri, {}, 0};
}

void ChromiumPage::NavigateToString(const std::wstring& html) {
    // Shown through about:blank, but named as the runtime names it, by the address of its text.
    StartOwnNavigation(StringPageUri(html));
    if (!current_) return;
    pendingHtml_ = html;
    Send("Page.navigate", {{"url", "about:blank"}}, Alive([](ChromiumPage& self, const CdpResult& result) {
             if (!result.Ok() || !self.pendingHtml_) return;
             const std::string document = ToUtf8(*self.pendingHtml_);
             self.pendingHtml_.reset();
             self.Send("Page.setDocumentContent", {{"frameId", self.targetId_}, {"html", document}},
                       self.Alive([](ChromiumPage& page, const CdpResult& set) {
                           page.Complete(set.Ok(), COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
                       }));
         }));
}

void ChromiumPage::Reload() { Send("Page.reload"); }

void ChromiumPage::GoBack() {
    if (historyIndex_ <= 0 || historyIndex_ >= static_cast<int>(history_.size())) return;
    Send("Page.navigateToHistoryEntry", {{"entryId", history_[historyIndex_ - 1]}});
}

void ChromiumPage::RefreshHistory() {
    Send("Page.getNavigationHistory", nlohmann::json::object(), Alive([](ChromiumPage& self, const CdpResult& result) {
             if (!result.Ok()) return;
             self.history_.clear();
             for (const auto& entry : result.value.value("entries", nlohmann::json::array()))
                 self.history_.push_back(entry.value("id", 0));
             self.historyIndex_ = result.value.value("currentIndex", 0);
             self.canGoBack_ = self.historyIndex_ > 0;
         }));
}

void ChromiumPage::Complete(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
    if (!current_) return;
    const Navigation done = *current_;
    current_.reset();
    owner_->PageNavigationCompleted(done.uri, done.id, success, status);
    RefreshHistory();
}

void ChromiumPage::OnEvent(const std::string& method, const nlohmann::json& params) {
    if (method == "Fetch.requestPaused") return OnRequestPaused(params);
    if (method == "Network.loadingFailed") return OnLoadingFailed(params);
    if (method == "Network.responseReceived") {
        if (current_ && params.value("requestId", std::string()) == current_->networkId)
            current_->status = params["response"].value("status", 0);
        return;
    }
    if (method == "Page.frameNavigated") return OnFrameNavigated(params);
    if (method == "Page.navigatedWithinDocument") {
        if (params.value("frameId", std::string()) != targetId_) return;
        source_ = FromUtf8(params.value("url", std::string()));
        owner_->PageSourceChanged(source_);
        RefreshHistory();
        return;
    }
    if (method == "Page.loadEventFired") return OnLoaded();
    if (method == "Runtime.executionContextCreated") {
        const auto& context = params["context"];
        const auto& aux = context.value("auxData", nlohmann::json::object());
        if (aux.value("frameId", std::string()) == targetId_ && aux.value("isDefault", false))
            mainContexts_.insert(context.value("id", 0));
        return;
    }
    if (method == "Runtime.executionContextDestroyed") {
        mainContexts_.erase(params.value("executionContextId", 0));
        return;
    }
    if (method == "Runtime.executionContextsCleared") {
        mainContexts_.clear();
        return;
    }
    if (method == "Runtime.bindingCalled") return OnBinding(params);
    if (method == "Page.screencastFrame") return OnScreencastFrame(params);
    if (method == "Log.entryAdded") {
        // Chromium's own reports about the page (blocked requests among them), for whoever reads the trace.
        const auto& entry = params["entry"];
        Trace("pageLog", {{"level", entry.value("level", std::string())},
                          {"source", entry.value("source", std::string())},
                          {"text", entry.value("text", std::string())}});
        return;
    }
    if (method == "Page.windowOpen") return OnWindowOpen(params);
}

void ChromiumPage::OnRequestPaused(const nlohmann::json& params) {
    const std::string requestId = params.value("requestId", std::string());
    const auto& request = params["request"];
    const std::wstring uri =
        FromUtf8(request.value("url", std::string()) + request.value("urlFragment", std::string()));
    const std::string type = params.value("resourceType", std::string());
    const auto headers = request.value("headers", nlohmann::json::object());
    const auto context = ContextFromResourceType(type);
    const bool topDocument = type == "Document" && params.value("frameId", std::string()) == targetId_;
    if (topDocument) {
        const std::string networkId = params.value("networkId", std::string());
        // A redirect of the navigation under way keeps its id, as the runtime's redirects do.
        const bool redirect = params.contains("redirectedRequestId") && current_;
        const uint64_t id = redirect ? current_->id : nextNavigation_++;
        if (!redirect && current_ && current_->networkId.empty() && current_->uri == uri) {
            current_->networkId = networkId;  // started by Navigate before the request existed
        } else if (owner_->PageNavigationStarting(uri, id)) {
            cancelledRequests_.insert(networkId);
            if (current_ && current_->networkId == networkId) current_.reset();
            Send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}});
            owner_->PageNavigationCompleted(uri, id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
            return;
        } else {
            current_ = Navigation{id, uri, networkId, 0};
        }
    }
    Continue(requestId, uri, context, headers);
}

void ChromiumPage::Continue(const std::string& requestId, const std::wstring& uri,
                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, const nlohmann::json& headers) {
    const PageOwner::ResourceOutcome outcome = owner_->PageResourceRequest(uri, context, headers);
    if (outcome.response) {
        const ResourceResponse& response = *outcome.response.Get();
        nlohmann::json fulfil = {{"requestId", requestId},
                                 {"responseCode", response.Status()},
                                 {"responseHeaders", HeaderEntries(response.Headers())},
                                 {"body", Base64Encode(response.Body())}};
        if (!response.Reason().empty()) fulfil["responsePhrase"] = ToUtf8(response.Reason());
        Send("Fetch.fulfillRequest", std::move(fulfil));
        if (current_ && current_->uri == uri) current_->status = response.Status();
        return;
    }
    nlohmann::json next = {{"requestId", requestId}};
    if (outcome.headers) {
        nlohmann::json entries = nlohmann::json::array();
        for (const auto& [name, value] : *outcome.headers)
            entries.push_back({{"name", ToUtf8(name)}, {"value", ToUtf8(value)}});
        next["headers"] = std::move(entries);
    }
    Send("Fetch.continueRequest", std::move(next));
}

void ChromiumPage::OnLoadingFailed(const nlohmann::json& params) {
    const std::string requestId = params.value("requestId", std::string());
    if (cancelledRequests_.erase(requestId) > 0) return;
    if (!current_ || current_->networkId != requestId) return;
    Complete(false, WebErrorStatusFromNetError(params.value("errorText", std::string())));
}

void ChromiumPage::OnFrameNavigated(const nlohmann::json& params) {
    const auto& frame = params["frame"];
    if (frame.contains("parentId") || frame.value("id", std::string()) != targetId_) return;
    source_ = FromUtf8(frame.value("url", std::string()) + frame.value("urlFragment", std::string()));
    if (current_ && pendingHtml_ && source_ == L"about:blank") source_ = current_->uri;  // NavigateToString's page
    firstFrame_ = true;
    owner_->PageSourceChanged(source_);
    // A history navigation served without a request still tells the host that it started.
    if (!current_ && !pendingHtml_ && source_ != L"about:blank") {
        const uint64_t id = nextNavigation_++;
        owner_->PageNavigationStarting(source_, id);
        current_ = Navigation{id, source_, {}, 200};
    }
}

void ChromiumPage::OnLoaded() {
    if (!current_ || pendingHtml_) return;
    const int status = current_->status;
    const bool success = status == 0 || (status >= 200 && status < 300);
    Complete(success, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
}

void ChromiumPage::OnWindowOpen(const nlohmann::json& params) {
    owner_->PageNewWindow(FromUtf8(params.value("url", std::string())));
    // Whatever the host decided, nothing opens outside the view: the browser closes the new target (it watches
    // every target that has an opener).
}

// ---- Scripts and messages ------------------------------------------------------------------------------------------

void ChromiumPage::AddScript(const std::wstring& script, std::function<void(HRESULT, const std::wstring&)> done) {
    Send("Page.addScriptToEvaluateOnNewDocument", {{"source", ToUtf8(script)}},
         [done](const CdpResult& result) {
             if (done) done(Failure(result), FromUtf8(result.value.value("identifier", std::string())));
         });
}

void ChromiumPage::ExecuteScript(const std::wstring& script, std::function<void(HRESULT, const std::string&)> done) {
    Send("Runtime.evaluate", {{"expression", ToUtf8(script)}, {"returnByValue", true}, {"awaitPromise", false}},
         [done](const CdpResult& result) {
             if (!done) return;
             if (!result.Ok()) return done(Failure(result), "null");
             done(S_OK, result.value.contains("exceptionDetails") ? "null"
                                                                  : ScriptResultJson(result.value["result"]));
         });
}

void ChromiumPage::PostMessageJson(const std::string& json) {
    const std::string expression = "(() => { const w = window.chrome && window.chrome.webview; if (w && w." +
                                   std::string(kDeliver) + ") w." + kDeliver + "(" + json + "); })()";
    Send("Runtime.evaluate", {{"expression", expression}});
}

void ChromiumPage::OnBinding(const nlohmann::json& params) {
    if (params.value("name", std::string()) != kBinding) return;
    if (!mainContexts_.count(params.value("executionContextId", 0))) return;  // frames post through their own API
    const nlohmann::json record = nlohmann::json::parse(params.value("payload", std::string()), nullptr, false);
    if (!record.is_object()) return;
    const std::string kind = record.value("kind", std::string());
    if (kind == "message") {
        owner_->PageMessage(source_, record.value("json", std::string("null")));
    } else if (kind == "permission") {
        OnPermissionRequest(record);
    } else if (kind == "fullscreen") {
        const bool contains = record.value("value", false);
        if (contains == fullscreen_) return;
        fullscreen_ = contains;
        owner_->PageFullscreen(contains);
    }
}

void ChromiumPage::OnPermissionRequest(const nlohmann::json& record) {
    const std::string uri = record.value("uri", std::string());
    bool allowed = true;
    nlohmann::json grants = nlohmann::json::array();
    for (const auto& name : record.value("permissions", nlohmann::json::array())) {
        const auto known = std::find_if(std::begin(kPermissions), std::end(kPermissions),
                                        [&](const PermissionName& p) { return name == p.page; });
        if (known == std::end(kPermissions)) {
            allowed = false;
            continue;
        }
        // A state left at DEFAULT would be the runtime's own prompt, which no one can answer here: it denies.
        const auto state = owner_->PagePermission(FromUtf8(uri), known->kind);
        allowed = allowed && state == COREWEBVIEW2_PERMISSION_STATE_ALLOW;
        grants.push_back(known->browser);
    }
    const std::string answer = "window.chrome.webview." + std::string(kPermit) + "(" +
                               std::to_string(record.value("id", 0)) + ", " + (allowed ? "true" : "false") + ")";
    if (!allowed) {
        Send("Runtime.evaluate", {{"expression", answer}});
        return;
    }
    cdp_->Send("Browser.grantPermissions", {{"origin", OriginOf(uri)}, {"permissions", grants}}, "",
               Alive([answer](ChromiumPage& self, const CdpResult&) {
                   self.Send("Runtime.evaluate", {{"expression", answer}});
               }));
}

// ---- Pixels and input ----------------------------------------------------------------------------------------------

void ChromiumPage::Resize(int width, int height) {
    if (width <= 0 || height <= 0) return;
    width_ = width;
    height_ = height;
    Send("Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
    frameChecks_ = 0;
    if (view_->frame && !Fits(*view_->frame)) WatchFrameSize();
}

void ChromiumPage::SetVisible(bool visible) {
    Send("Emulation.setFocusEmulationEnabled", {{"enabled", visible}});
}

void ChromiumPage::OnScreencastFrame(const nlohmann::json& params) {
    Send("Page.screencastFrameAck", {{"sessionId", params.value("sessionId", 0)}});
    if (auto frame = DecodeFrame(Base64Decode(params.value("data", std::string())))) ShowFrame(std::move(frame));
}

void ChromiumPage::ShowFrame(std::unique_ptr<Frame> frame) {
    // A frame laid out at an earlier size, arriving late, must not replace one of the view's size.
    if (!Fits(*frame) && view_->frame && Fits(*view_->frame)) return;
    if (firstFrame_) {
        firstFrame_ = false;
        Trace("frame", {{"uri", ToUtf8(source_)}, {"width", frame->width}, {"height", frame->height},
                        {"tickMs", ::GetTickCount64()}});
    }
    const bool fits = Fits(*frame);
    view_->frame = std::move(frame);
    if (view_->window) ::InvalidateRect(view_->window, nullptr, FALSE);
    if (fits) StopFrameWatch();
    else WatchFrameSize();
}

void ChromiumPage::WatchFrameSize() {
    if (frameWatch_ || frameChecks_ >= kFrameChecks || width_ <= 0) return;
    frameWatch_ = ::SetTimer(nullptr, 0, kFrameCheckMs, FrameWatchTimer);
    if (frameWatch_) frameWatches[frameWatch_] = weak_from_this();
}

void ChromiumPage::StopFrameWatch() {
    if (!frameWatch_) return;
    ::KillTimer(nullptr, frameWatch_);
    frameWatches.erase(frameWatch_);
    frameWatch_ = 0;
}

void CALLBACK ChromiumPage::FrameWatchTimer(HWND, UINT, UINT_PTR timer, DWORD) {
    const auto it = frameWatches.find(timer);
    if (it == frameWatches.end()) return;
    if (const auto page = it->second.lock(); page && !page->closed_) page->CheckFrameSize();
}

void ChromiumPage::CheckFrameSize() {
    if (view_->frame && Fits(*view_->frame)) return StopFrameWatch();
    // Only screenshots asked for count: on a loaded machine one may take longer than many checks.
    if (capturing_) return;
    if (++frameChecks_ > kFrameChecks) return StopFrameWatch();
    capturing_ = true;
    // Until the page has taken its new size the screenshot has the old one; the next check asks again.
    Send("Page.captureScreenshot", {{"format", "jpeg"}, {"quality", 90}},
         Alive([](ChromiumPage& self, const CdpResult& result) {
             self.capturing_ = false;
             if (!result.Ok()) return;
             auto frame = DecodeFrame(Base64Decode(result.value.value("data", std::string())));
             if (frame && self.Fits(*frame)) self.ShowFrame(std::move(frame));
         }));
}

bool ChromiumPage::HandleBrowserInput(UINT message, WPARAM wParam) {
    const bool control = ::GetKeyState(VK_CONTROL) < 0;
    const bool alt = ::GetKeyState(VK_MENU) < 0;
    auto zoom = [this](double factor) {
        zoom_ = factor == 0 ? 1.0 : std::min(5.0, std::max(0.25, zoom_ * factor));
        Trace("zoom", {{"factor", zoom_}});
        Send("Emulation.setPageScaleFactor", {{"pageScaleFactor", zoom_}});
        return true;
    };
    if (message == WM_MOUSEWHEEL && control && owner_->ZoomControlEnabled())
        return zoom(GET_WHEEL_DELTA_WPARAM(wParam) > 0 ? 1.1 : 1 / 1.1);
    if (message != WM_KEYDOWN && message != WM_SYSKEYDOWN) return false;
    const unsigned key = static_cast<unsigned>(wParam);
    if (control && owner_->ZoomControlEnabled()) {
        if (key == VK_OEM_PLUS || key == VK_ADD) return zoom(1.1);
        if (key == VK_OEM_MINUS || key == VK_SUBTRACT) return zoom(1 / 1.1);
        if (key == '0' || key == VK_NUMPAD0) return zoom(0);
    }
    if (!owner_->AcceleratorKeysEnabled()) return false;
    if (key == VK_F5 || (control && key == 'R')) {
        Trace("acceleratorKey", {{"action", "reload"}});
        Reload();
        return true;
    }
    if (alt && key == VK_LEFT) {
        Trace("acceleratorKey", {{"action", "goBack"}});
        GoBack();
        return true;
    }
    return false;
}

void ChromiumPage::OnInput(UINT message, WPARAM wParam, LPARAM lParam) {
    if (HandleBrowserInput(message, wParam)) return;
    const int x = GET_X_LPARAM(lParam);
    const int y = GET_Y_LPARAM(lParam);
    auto mouse = [&](const char* type, const char* button, int clickCount) {
        Send("Input.dispatchMouseEvent", {{"type", type}, {"x", x}, {"y", y}, {"button", button},
                                          {"buttons", buttons_}, {"clickCount", clickCount},
                                          {"modifiers", Modifiers()}});
    };
    switch (message) {
        case WM_MOUSEMOVE: {
            // A move names the button held, as the runtime's do: Chromium hands the page a drag's moves outside the
            // view only then.
            const char* held = (wParam & MK_LBUTTON)   ? "left"
                               : (wParam & MK_RBUTTON) ? "right"
                               : (wParam & MK_MBUTTON) ? "middle"
                                                       : "none";
            return mouse("mouseMoved", held, 0);
        }
        case WM_LBUTTONDOWN: buttons_ |= 1; return mouse("mousePressed", "left", 1);
        case WM_LBUTTONUP: buttons_ &= ~1; return mouse("mouseReleased", "left", 1);
        case WM_LBUTTONDBLCLK: buttons_ |= 1; return mouse("mousePressed", "left", 2);
        case WM_RBUTTONDOWN: buttons_ |= 2; return mouse("mousePressed", "right", 1);
        case WM_RBUTTONUP: buttons_ &= ~2; return mouse("mouseReleased", "right", 1);
        case WM_MBUTTONDOWN: buttons_ |= 4; return mouse("mousePressed", "middle", 1);
        case WM_MBUTTONUP: buttons_ &= ~4; return mouse("mouseReleased", "middle", 1);
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL: {
            const int delta = GET_WHEEL_DELTA_WPARAM(wParam);
            const bool horizontal = message == WM_MOUSEHWHEEL;
            Send("Input.dispatchMouseEvent", {{"type", "mouseWheel"}, {"x", x}, {"y", y},
                                              {"deltaX", horizontal ? delta : 0}, {"deltaY", horizontal ? 0 : -delta},
                                              {"modifiers", Modifiers()}});
            return;
        }
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYUP: {
            const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
            const DomKey key = DomKeyFromVirtualKey(static_cast<unsigned>(wParam), ::GetKeyState(VK_SHIFT) < 0);
            nlohmann::json event = {{"type", down ? "rawKeyDown" : "keyUp"},
                                    {"windowsVirtualKeyCode", static_cast<int>(wParam)},
                                    {"nativeVirtualKeyCode", static_cast<int>(wParam)},
                                    {"modifiers", Modifiers()}};
            if (!key.key.empty()) event["key"] = key.key;
            if (!key.code.empty()) event["code"] = key.code;
            Send("Input.dispatchKeyEvent", std::move(event));
            return;
        }
        case WM_CHAR: {
            const wchar_t c = static_cast<wchar_t>(wParam);
            if (c < 0x20 && c != L'\r') return;  // control characters come as their keys
            const std::string text = c == L'\r' ? "\r" : ToUtf8(std::wstring(1, c));
            Send("Input.dispatchKeyEvent", {{"type", "char"}, {"text", text}, {"modifiers", Modifiers()}});
            return;
        }
        default: return;
    }
}

// ---- Printing -----------------------------------------------------------------------------------------

void ChromiumPage::PrintToPdf(std::function<void(HRESULT, const std::string&)> done) {
    Send("Page.printToPDF", {{"printBackground", true}}, [done](const CdpResult& result) {
        if (!result.Ok()) return done(Failure(result), std::string());
        done(S_OK, Base64Decode(result.value.value("data", std::string())));
    });
}

}  // namespace standin
