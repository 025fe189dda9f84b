#include "webview2/standin/standin_objects.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "app/win_handles.h"
#include "webview2/standin/webview2_standin.h"

namespace standin {
namespace {

const HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// Every COM method body runs inside Guard: no exception crosses into the caller.
template <typename Body>
HRESULT Guard(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// A reference-counted object implementing one interface chain (each WebView2 interface derives from the one before,
// so one pointer serves every id of the chain). Answers says which ids beyond IUnknown it gives out.
template <typename Top>
class Object : public Top {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!IsEqualIID(iid, __uuidof(IUnknown)) && !Answers(iid)) return E_NOINTERFACE;
        *object = static_cast<Top*>(this);
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    Object() = default;
    virtual ~Object() = default;
    virtual bool Answers(REFIID iid) const { return IsEqualIID(iid, __uuidof(Top)); }

private:
    std::atomic<ULONG> references_{1};
};

template <typename T, typename... Args>
ComPtr<T> Make(Args&&... args) {
    return ComPtr<T>::Attach(new T(std::forward<Args>(args)...));
}

// Hands out a new reference through an out-parameter.
template <typename Interface, typename T>
HRESULT HandOut(const ComPtr<T>& object, Interface** out) {
    *out = object.Get();
    if (*out) (*out)->AddRef();
    return S_OK;
}

std::atomic<INT64> nextToken{1};

template <typename Handler>
class EventList {
public:
    HRESULT Add(Handler* handler, EventRegistrationToken* token) {
        if (!handler || !token) return E_POINTER;
        token->value = nextToken++;
        entries_.push_back({token->value, ComPtr<Handler>::Share(handler)});
        return S_OK;
    }
    void Remove(EventRegistrationToken token) {
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                      [&](const Entry& entry) { return entry.token == token.value; }),
                       entries_.end());
    }
    // Handlers may add or remove registrations while they run; each raise works on the list as it was.
    template <typename Sender, typename Args>
    void Raise(Sender* sender, Args* args) const {
        const std::vector<Entry> snapshot = entries_;
        for (const Entry& entry : snapshot) entry.handler->Invoke(sender, args);
    }
    bool Empty() const { return entries_.empty(); }
    void Clear() { entries_.clear(); }

private:
    struct Entry {
        INT64 token;
        ComPtr<Handler> handler;
    };
    std::vector<Entry> entries_;
};

Json Text(const std::wstring& text) { return ToUtf8(text); }

bool IsTrue(BOOL value) { return value != FALSE; }

// ---- The painted stand-in for the page: the current address on the background colour --------------------------

constexpr wchar_t kViewClass[] = L"OrvelWebView2StandInView";

struct ViewState {
    HWND window = nullptr;
    std::wstring source = L"about:blank";
    COREWEBVIEW2_COLOR background{255, 255, 255, 255};

    void Repaint() const {
        if (window && ::IsWindow(window)) ::InvalidateRect(window, nullptr, TRUE);
    }
};

void PaintView(HWND window, const ViewState& state) {
    PAINTSTRUCT paint;
    const HDC dc = ::BeginPaint(window, &paint);
    RECT client;
    ::GetClientRect(window, &client);
    const COREWEBVIEW2_COLOR& c = state.background;
    UniqueGdiObject brush(::CreateSolidBrush(RGB(c.R, c.G, c.B)));
    ::FillRect(dc, &client, static_cast<HBRUSH>(brush.Get()));
    const bool dark = c.R + c.G + c.B < 384;
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, dark ? RGB(200, 200, 200) : RGB(60, 60, 60));
    std::wstring text = L"WebView2 stand-in: " + state.source;
    ::DrawTextW(dc, text.c_str(), -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    ::EndPaint(window, &paint);
}

LRESULT CALLBACK ViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* state = reinterpret_cast<ViewState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_NCCREATE: {
            state = static_cast<ViewState*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
            state->window = window;
            break;
        }
        case WM_ERASEBKGND: return 1;
        case WM_PAINT:
            if (state) {
                PaintView(window, *state);
                return 0;
            }
            break;
        case WM_NCDESTROY:
            if (state) state->window = nullptr;
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            break;
        default: break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateView(HWND parent, const RECT& bounds, ViewState* state) {
    static const ATOM registered = [] {
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = ViewProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = kViewClass;
        return ::RegisterClassExW(&windowClass);
    }();
    if (!registered) return nullptr;
    return ::CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, bounds.left, bounds.top,
                             bounds.right - bounds.left, bounds.bottom - bounds.top, parent, nullptr,
                             ::GetModuleHandleW(nullptr), state);
}

// ---- Event arguments and small objects ----------------------------------------------------------------------------

class BrowserExitedArgs final : public Object<ICoreWebView2BrowserProcessExitedEventArgs> {
public:
    BrowserExitedArgs(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind, UINT32 processId)
        : kind_(kind), processId_(processId) {}
    HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* value) override {
        if (!value) return E_POINTER;
        *value = kind_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override {
        if (!value) return E_POINTER;
        *value = processId_;
        return S_OK;
    }

private:
    COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind_;
    UINT32 processId_;
};

class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
public:
    explicit NavigationStartingArgs(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return CopyOut(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        if (!cancel) return E_POINTER;
        *cancel = cancel_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        cancel_ = cancel;
        return S_OK;
    }
    bool Cancelled() const { return IsTrue(cancel_); }

private:
    std::wstring uri_;
    BOOL cancel_ = FALSE;
};

class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
public:
    NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) : success_(success), status_(status) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* isSuccess) override {
        if (!isSuccess) return E_POINTER;
        *isSuccess = success_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
        if (!status) return E_POINTER;
        *status = status_;
        return S_OK;
    }

private:
    bool success_;
    COREWEBVIEW2_WEB_ERROR_STATUS status_;
};

class WebMessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    WebMessageArgs(std::wstring json, std::optional<std::wstring> text) : json_(std::move(json)), text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override { return CopyOut(json_, json); }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        if (!text) return E_POINTER;
        *text = nullptr;
        return text_ ? CopyOut(*text_, text) : E_INVALIDARG;
    }

private:
    std::wstring json_;
    std::optional<std::wstring> text_;  // set when the page posted a string
};

class PermissionArgs final : public Object<ICoreWebView2PermissionRequestedEventArgs> {
public:
    PermissionArgs(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind) : uri_(std::move(uri)), kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return CopyOut(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
        if (!kind) return E_POINTER;
        *kind = kind_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
        if (!state) return E_POINTER;
        *state = state_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
        return Guard([&] {
            state_ = state;
            Trace("permissionState", {{"uri", Text(uri_)}, {"kind", kind_}, {"state", state}});
            return S_OK;
        });
    }

private:
    std::wstring uri_;
    COREWEBVIEW2_PERMISSION_KIND kind_;
    COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return CopyOut(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        if (!handled) return E_POINTER;
        *handled = handled_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled;
        return S_OK;
    }
    bool Handled() const { return IsTrue(handled_); }

private:
    std::wstring uri_;
    BOOL handled_ = FALSE;
};

bool SameName(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                                          static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

class RequestHeaders final : public Object<ICoreWebView2HttpRequestHeaders> {
public:
    RequestHeaders(std::wstring uri, std::vector<std::pair<std::wstring, std::wstring>> headers)
        : uri_(std::move(uri)), headers_(std::move(headers)) {}

    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
        if (!value) return E_POINTER;
        *value = nullptr;
        if (!name) return E_INVALIDARG;
        for (const auto& [headerName, headerValue] : headers_) {
            if (SameName(headerName, name)) return CopyOut(headerValue, value);
        }
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
        if (!contains) return E_POINTER;
        if (!name) return E_INVALIDARG;
        *contains = std::any_of(headers_.begin(), headers_.end(), [&](const auto& h) { return SameName(h.first, name); })
                        ? TRUE
                        : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override {
        return Guard([&] {
            if (!name || !*name || !value) return E_INVALIDARG;
            Erase(name);
            headers_.emplace_back(name, value);
            Trace("setHeader", {{"uri", Text(uri_)}, {"name", ToUtf8(name)}, {"value", ToUtf8(value)}});
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override {
        return Guard([&] {
            if (!name) return E_INVALIDARG;
            Erase(name);
            Trace("removeHeader", {{"uri", Text(uri_)}, {"name", ToUtf8(name)}});
            return S_OK;
        });
    }

private:
    void Erase(const std::wstring& name) {
        headers_.erase(std::remove_if(headers_.begin(), headers_.end(),
                                      [&](const auto& header) { return SameName(header.first, name); }),
                       headers_.end());
    }

    std::wstring uri_;
    std::vector<std::pair<std::wstring, std::wstring>> headers_;
};

class ResourceRequest final : public Object<ICoreWebView2WebResourceRequest> {
public:
    ResourceRequest(std::wstring uri, ComPtr<RequestHeaders> headers)
        : uri_(std::move(uri)), headers_(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return CopyOut(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
        if (!headers) return E_POINTER;
        return HandOut(headers_, headers);
    }

private:
    std::wstring uri_;
    ComPtr<RequestHeaders> headers_;
};

class ResourceResponse final : public Object<ICoreWebView2WebResourceResponse> {
public:
    ResourceResponse(int status, std::wstring reason, std::wstring headers)
        : status_(status), reason_(std::move(reason)), headers_(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
        if (!status) return E_POINTER;
        *status = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return CopyOut(reason_, reason); }

    int Status() const { return status_; }
    Json Describe() const {
        return {{"uri", nullptr}, {"status", status_}, {"reason", Text(reason_)}, {"headers", Text(headers_)}};
    }

private:
    int status_;
    std::wstring reason_;
    std::wstring headers_;
};

class ResourceRequestedArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    ResourceRequestedArgs(std::wstring uri, ComPtr<ResourceRequest> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
        : uri_(std::move(uri)), request_(std::move(request)), context_(context) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        if (!request) return E_POINTER;
        return HandOut(request_, request);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        return Guard([&] {
            // Only a response made by this runtime's CreateWebResourceResponse can answer a request.
            auto* made = dynamic_cast<ResourceResponse*>(response);
            if (!made) return E_INVALIDARG;
            response_ = ComPtr<ResourceResponse>::Share(made);
            Json line = made->Describe();
            line["uri"] = Text(uri_);
            Trace("response", std::move(line));
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        if (!context) return E_POINTER;
        *context = context_;
        return S_OK;
    }
    const ComPtr<ResourceResponse>& Response() const { return response_; }

private:
    std::wstring uri_;
    ComPtr<ResourceRequest> request_;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
    ComPtr<ResourceResponse> response_;
};

class PrintSettings final : public Object<ICoreWebView2PrintSettings2> {
public:
    explicit PrintSettings(std::shared_ptr<Scenario> scenario) : scenario_(std::move(scenario)) {}
    HRESULT STDMETHODCALLTYPE get_PrinterName(LPWSTR* value) override { return CopyOut(printerName_, value); }
    HRESULT STDMETHODCALLTYPE put_PrinterName(LPCWSTR value) override {
        return Guard([&] {
            if (!value) return E_INVALIDARG;
            const HRESULT hr = scenario_->Failure("put_PrinterName");
            if (SUCCEEDED(hr)) printerName_ = value;
            return hr;
        });
    }
    const std::wstring& PrinterName() const { return printerName_; }

protected:
    bool Answers(REFIID iid) const override {
        if (IsEqualIID(iid, __uuidof(ICoreWebView2PrintSettings))) return true;
        return IsEqualIID(iid, __uuidof(ICoreWebView2PrintSettings2)) && !scenario_->Absent("ICoreWebView2PrintSettings2");
    }

private:
    std::shared_ptr<Scenario> scenario_;
    std::wstring printerName_;
};

class Settings final : public Object<ICoreWebView2Settings7> {
public:
    explicit Settings(std::shared_ptr<Scenario> scenario) : scenario_(std::move(scenario)) {}

    HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) override { return Get(statusBar_, value); }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override {
        return Put("IsStatusBarEnabled", value, statusBar_);
    }
    HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) override { return Get(devTools_, value); }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override {
        return Put("AreDevToolsEnabled", value, devTools_);
    }
    HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) override {
        return Get(contextMenus_, value);
    }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override {
        return Put("AreDefaultContextMenusEnabled", value, contextMenus_);
    }
    HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) override { return Get(zoomControl_, value); }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override {
        return Put("IsZoomControlEnabled", value, zoomControl_);
    }
    HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* value) override {
        return Get(acceleratorKeys_, value);
    }
    HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) override {
        return Put("AreBrowserAcceleratorKeysEnabled", value, acceleratorKeys_);
    }
    HRESULT STDMETHODCALLTYPE get_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS* value) override {
        if (!value) return E_POINTER;
        *value = hiddenPdfToolbarItems_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS value) override {
        return Guard([&] {
            hiddenPdfToolbarItems_ = value;
            Trace("setting", {{"name", "HiddenPdfToolbarItems"}, {"value", static_cast<unsigned>(value)}});
            return S_OK;
        });
    }

protected:
    bool Answers(REFIID iid) const override {
        if (IsEqualIID(iid, __uuidof(ICoreWebView2Settings))) return true;
        if (IsEqualIID(iid, __uuidof(ICoreWebView2Settings3))) return !scenario_->Absent("ICoreWebView2Settings3");
        if (IsEqualIID(iid, __uuidof(ICoreWebView2Settings7))) return !scenario_->Absent("ICoreWebView2Settings7");
        return false;
    }

private:
    static HRESULT Get(BOOL field, BOOL* value) {
        if (!value) return E_POINTER;
        *value = field;
        return S_OK;
    }
    static HRESULT Put(const char* name, BOOL value, BOOL& field) {
        return Guard([&] {
            field = value;
            Trace("setting", {{"name", name}, {"value", IsTrue(value)}});
            return S_OK;
        });
    }

    std::shared_ptr<Scenario> scenario_;
    BOOL statusBar_ = TRUE;
    BOOL devTools_ = TRUE;
    BOOL contextMenus_ = TRUE;
    BOOL zoomControl_ = TRUE;
    BOOL acceleratorKeys_ = TRUE;
    COREWEBVIEW2_PDF_TOOLBAR_ITEMS hiddenPdfToolbarItems_ = COREWEBVIEW2_PDF_TOOLBAR_ITEMS_NONE;
};

// ---- The environment: one browser process -----------------------------------------------------------------------

class Environment;
thread_local std::map<uint64_t, Environment*> liveEnvironments;
std::atomic<uint64_t> nextEnvironmentId{1};

class Environment final : public Object<ICoreWebView2Environment6> {
public:
    Environment(EnvironmentSetup setup, std::shared_ptr<Scenario> scenario)
        : id_(nextEnvironmentId++), dispatcher_(ThreadDispatcher()), setup_(std::move(setup)),
          scenario_(std::move(scenario)) {
        liveEnvironments[id_] = this;
    }
    ~Environment() override {
        liveEnvironments.erase(id_);
        if (watch_) ::SetEvent(watch_->stop.Get());
        // Closing the pipe ends a browser that is still running.
    }

    HRESULT Start();

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase,
                                                        LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override;
    HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* eventHandler,
                                                       EventRegistrationToken* token) override {
        return Guard([&] {
            HRESULT hr = scenario_->Failure("add_BrowserProcessExited");
            if (SUCCEEDED(hr)) hr = exitHandlers_.Add(eventHandler, token);
            Trace("register", {{"name", "BrowserProcessExited"}, {"hr", HexResult(hr)}});
            return hr;
        });
    }
    HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override {
        return Guard([&] {
            exitHandlers_.Remove(token);
            Trace("unregister", {{"name", "BrowserProcessExited"}});
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE CreatePrintSettings(ICoreWebView2PrintSettings** printSettings) override {
        return Guard([&] {
            if (!printSettings) return E_POINTER;
            *printSettings = nullptr;
            const HRESULT hr = scenario_->Failure("CreatePrintSettings");
            if (FAILED(hr)) return hr;
            return HandOut(Make<PrintSettings>(scenario_), printSettings);
        });
    }

    const std::shared_ptr<Scenario>& GetScenario() const { return scenario_; }
    DWORD BrowserProcessId() const { return processId_; }
    bool BrowserExited() const { return exited_; }
    void ControllerOpened() { ++openControllers_; }
    void ControllerClosed() {
        if (--openControllers_ > 0) return;
        closeRequested_ = true;
        input_.Reset();  // the browser process sees the end of its input and exits
    }
    void Kill() {
        Trace("kill", {{"browserProcessId", processId_}});
        if (watch_) ::TerminateProcess(watch_->process.Get(), 1);
    }
    void OnBrowserExited();

protected:
    bool Answers(REFIID iid) const override {
        if (IsEqualIID(iid, __uuidof(ICoreWebView2Environment))) return true;
        if (IsEqualIID(iid, __uuidof(ICoreWebView2Environment5))) return !scenario_->Absent("ICoreWebView2Environment5");
        if (IsEqualIID(iid, __uuidof(ICoreWebView2Environment6))) return !scenario_->Absent("ICoreWebView2Environment6");
        return false;
    }

private:
    // Shared with the thread that waits for the browser process to end.
    struct Watch {
        UniqueKernelHandle process;
        UniqueKernelHandle stop;
    };

    void CompleteController(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);

    uint64_t id_;
    HWND dispatcher_;
    EnvironmentSetup setup_;
    std::shared_ptr<Scenario> scenario_;
    std::shared_ptr<Watch> watch_;
    UniqueKernelHandle input_;  // write end of the browser's standard input
    DWORD processId_ = 0;
    int openControllers_ = 0;
    bool closeRequested_ = false;
    bool exited_ = false;
    EventList<ICoreWebView2BrowserProcessExitedEventHandler> exitHandlers_;
};

HRESULT Environment::Start() {
    if (!::CreateDirectoryW(setup_.userDataFolder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return HRESULT_FROM_WIN32(::GetLastError());
    const std::wstring executable = setup_.runtime.folder + L"\\" + webview2_standin::kBrowserExecutable;
    if (!IsFile(executable)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (!dispatcher_) return E_FAIL;

    // Only the read end is inheritable, and only from the start, so no other child can keep the write end open.
    UniqueKernelHandle readEnd;
    UniqueKernelHandle writeEnd;
    if (!::CreatePipe(readEnd.Put(), writeEnd.Put(), nullptr, 0) ||
        !::SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        return HRESULT_FROM_WIN32(::GetLastError());

    std::wstring commandLine = L"\"" + executable + L"\" --embedded-browser-webview=1 --user-data-dir=\"" +
                               setup_.userDataFolder + L"\" --standin-exit-delay-ms=" +
                               std::to_wstring(scenario_->ExitDelayMs());
    if (!setup_.browserArguments.empty()) commandLine += L" " + setup_.browserArguments;

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = readEnd.Get();
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &process))
        return HRESULT_FROM_WIN32(::GetLastError());
    UniqueKernelHandle thread(process.hThread);
    auto watch = std::make_shared<Watch>();
    watch->process.Reset(process.hProcess);
    watch->stop.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    processId_ = process.dwProcessId;
    input_ = std::move(writeEnd);
    watch_ = watch;
    if (!watch->stop) return HRESULT_FROM_WIN32(::GetLastError());

    // The exit is sent, not posted, to the UI thread: a teardown waiting in CoWaitForMultipleHandles receives sent
    // messages but (under Wine) not posted ones.
    std::thread([watch, window = dispatcher_, id = id_] {
        const HANDLE handles[] = {watch->process.Get(), watch->stop.Get()};
        if (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0)
            ::SendMessageW(window, kBrowserExitedMessage, static_cast<WPARAM>(id), 0);
    }).detach();
    return S_OK;
}

void Environment::OnBrowserExited() {
    if (exited_) return;
    exited_ = true;
    DWORD exitCode = 0;
    ::GetExitCodeProcess(watch_->process.Get(), &exitCode);
    const auto kind = closeRequested_ && exitCode == 0 ? COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL
                                                       : COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
    Trace("browserProcessExited", {{"browserProcessId", processId_}, {"exitKind", kind}, {"exitCode", exitCode}});
    const auto args = Make<BrowserExitedArgs>(kind, processId_);
    exitHandlers_.Raise(this, args.Get());
}

HRESULT STDMETHODCALLTYPE Environment::CreateWebResourceResponse(IStream* /*content*/, int statusCode,
                                                                 LPCWSTR reasonPhrase, LPCWSTR headers,
                                                                 ICoreWebView2WebResourceResponse** response) {
    return Guard([&] {
        if (!response) return E_POINTER;
        *response = nullptr;
        const HRESULT hr = scenario_->Failure("CreateWebResourceResponse");
        if (FAILED(hr)) return hr;
        return HandOut(Make<ResourceResponse>(statusCode, reasonPhrase ? reasonPhrase : L"", headers ? headers : L""),
                       response);
    });
}

// ---- The browser ------------------------------------------------------------------------------------------------

bool WildcardMatch(const wchar_t* pattern, const wchar_t* text) {
    if (*pattern == L'\0') return *text == L'\0';
    if (*pattern == L'*') return WildcardMatch(pattern + 1, text) || (*text && WildcardMatch(pattern, text + 1));
    if (*text == L'\0') return false;
    return (*pattern == L'?' || *pattern == *text) && WildcardMatch(pattern + 1, text + 1);
}

// A scheme, then ':': what the real runtime accepts as an address at all.
bool HasScheme(const std::wstring& uri) {
    const size_t colon = uri.find(L':');
    if (colon == std::wstring::npos || colon == 0 || !iswalpha(uri[0])) return false;
    return std::all_of(uri.begin(), uri.begin() + static_cast<std::ptrdiff_t>(colon),
                       [](wchar_t c) { return iswalnum(c) || c == L'+' || c == L'-' || c == L'.'; });
}

class WebView final : public Object<ICoreWebView2_22> {
public:
    WebView(ComPtr<Environment> environment, std::shared_ptr<ViewState> view)
        : environment_(std::move(environment)), view_(std::move(view)),
          settings_(Make<Settings>(environment_->GetScenario())) {}

    // The controller was closed: handlers are let go and nothing more happens.
    void OnClosed() {
        closed_ = true;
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
            return Later([target = std::wstring(uri)](WebView& self) { self.StartNavigation(target, Kind::Navigate); });
        });
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) override {
        return Guard([&] {
            HRESULT hr = closed_ ? kInvalidState : (htmlContent ? S_OK : E_INVALIDARG);
            Trace("navigateToString", {{"html", TextOrNull(htmlContent)}, {"hr", HexResult(hr)}});
            if (FAILED(hr)) return hr;
            return Later([](WebView& self) { self.StartNavigation(L"about:blank", Kind::String); });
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
            if (FAILED(hr) || !handler) return hr;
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
            return hr;
        });
    }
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
        *canGoBack = current_ > 0 ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GoBack() override {
        return Guard([&] {
            if (closed_) return kInvalidState;
            Trace("goBack", {{"canGoBack", current_ > 0}});
            if (current_ == 0) return S_OK;
            return Later([target = history_[current_ - 1]](WebView& self) { self.StartNavigation(target, Kind::Back); });
        });
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        return Guard([&] {
            if (closed_) return kInvalidState;
            Trace("reload");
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

    ComPtr<Environment> environment_;
    std::shared_ptr<ViewState> view_;
    ComPtr<Settings> settings_;
    EventList<ICoreWebView2NavigationStartingEventHandler> navigationStarting_;
    EventList<ICoreWebView2NavigationCompletedEventHandler> navigationCompleted_;
    EventList<ICoreWebView2WebMessageReceivedEventHandler> webMessageReceived_;
    EventList<ICoreWebView2PermissionRequestedEventHandler> permissionRequested_;
    EventList<ICoreWebView2NewWindowRequestedEventHandler> newWindowRequested_;
    EventList<ICoreWebView2WebResourceRequestedEventHandler> webResourceRequested_;
    std::vector<Filter> filters_;
    std::vector<std::wstring> history_;  // committed documents; current_ indexes the one shown
    size_t current_ = 0;
    uint64_t nextNavigation_ = 1;
    unsigned nextScript_ = 1;
    bool closed_ = false;
};

void WebView::StartNavigation(const std::wstring& uri, Kind kind) {
    const uint64_t id = nextNavigation_++;
    const auto args = Make<NavigationStartingArgs>(uri);
    navigationStarting_.Raise(this, args.Get());
    const bool cancelled = args->Cancelled();
    Trace("navigationStarting", {{"uri", Text(uri)}, {"navigationId", id}, {"cancelled", cancelled}});
    if (cancelled) {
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
    // "about:" pages (NavigateToString's among them) make no request.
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
    if (!success) return;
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
    return args->Response();
}

void WebView::RunPageAction(const nlohmann::json& action, const std::wstring& pageUri) {
    const std::string kind = action["do"].get<std::string>();
    if (kind == "postString" || kind == "postJson") {
        const nlohmann::json message = kind == "postString" ? action["message"] : action["json"];
        std::optional<std::wstring> text;
        if (message.is_string()) text = FromUtf8(message.get<std::string>());
        const std::wstring json = FromUtf8(message.dump());
        Trace("pageMessage", {{"uri", Text(pageUri)}, {"json", Text(json)}, {"isString", text.has_value()}});
        const auto args = Make<WebMessageArgs>(json, text);
        webMessageReceived_.Raise(this, args.Get());
    } else if (kind == "request") {
        RequestResource(FromUtf8(action["uri"].get<std::string>()),
                        static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(
                            action.value("context", static_cast<int>(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER))),
                        action.value("sourceKind", 1u), action.value("headers", nlohmann::json::object()));
    } else if (kind == "permission") {
        const std::wstring uri = action.contains("uri") ? FromUtf8(action["uri"].get<std::string>()) : pageUri;
        const auto permission = static_cast<COREWEBVIEW2_PERMISSION_KIND>(action["kind"].get<int>());
        Trace("permissionRequested", {{"uri", Text(uri)}, {"kind", permission}});
        const auto args = Make<PermissionArgs>(uri, permission);
        permissionRequested_.Raise(this, args.Get());
    } else if (kind == "newWindow") {
        const std::wstring uri = FromUtf8(action.value("uri", std::string()));
        const auto args = Make<NewWindowArgs>(uri);
        newWindowRequested_.Raise(this, args.Get());
        Trace("newWindowRequested", {{"uri", Text(uri)}, {"handled", args->Handled()}});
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
        return Later([done = ComPtr<ICoreWebView2PrintCompletedHandler>::Share(handler)](WebView& self) {
            const PrintOutcome outcome = self.GetScenario().Print();
            Trace("printCompleted", {{"errorCode", HexResult(outcome.errorCode)}, {"status", outcome.status}});
            if (done) done->Invoke(outcome.errorCode, outcome.status);
        });
    });
}

// ---- The controller: the browser's place in the parent window ----------------------------------------------------

class Controller final : public Object<ICoreWebView2Controller4> {
public:
    Controller(ComPtr<Environment> environment, HWND parent)
        : environment_(std::move(environment)), view_(std::make_shared<ViewState>()) {
        ::GetClientRect(parent, &bounds_);
        CreateView(parent, bounds_, view_.get());
        webview_ = Make<WebView>(environment_, view_);
        environment_->ControllerOpened();
    }
    ~Controller() override {
        // Releasing the last reference without Close closes the browser all the same.
        if (!closed_) Shut(true);
    }

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) override {
        if (!isVisible) return E_POINTER;
        *isVisible = visible_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) override {
        return Guard([&] {
            if (closed_) return kInvalidState;
            visible_ = isVisible;
            if (view_->window) ::ShowWindow(view_->window, IsTrue(isVisible) ? SW_SHOWNA : SW_HIDE);
            Trace("visible", {{"value", IsTrue(isVisible)}});
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        if (!bounds) return E_POINTER;
        *bounds = bounds_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        return Guard([&] {
            if (closed_) return kInvalidState;
            bounds_ = bounds;
            if (view_->window)
                ::MoveWindow(view_->window, bounds.left, bounds.top, bounds.right - bounds.left,
                             bounds.bottom - bounds.top, TRUE);
            Trace("bounds",
                  {{"left", bounds.left}, {"top", bounds.top}, {"right", bounds.right}, {"bottom", bounds.bottom}});
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        return Guard([&] {
            if (closed_) return kInvalidState;
            Trace("notifyParentWindowPositionChanged");
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        return Guard([&] {
            if (!closed_) Shut(false);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) override {
        return Guard([&] {
            if (!coreWebView2) return E_POINTER;
            *coreWebView2 = nullptr;
            if (closed_) return kInvalidState;
            const HRESULT hr = environment_->GetScenario()->Failure("get_CoreWebView2");
            if (FAILED(hr) || environment_->GetScenario()->NullResult("get_CoreWebView2")) return hr;
            return HandOut(webview_, coreWebView2);
        });
    }
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override {
        if (!color) return E_POINTER;
        *color = view_->background;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
        return Guard([&] {
            if (closed_) return kInvalidState;
            view_->background = color;
            view_->Repaint();
            Trace("setting", {{"name", "DefaultBackgroundColor"},
                              {"value", {{"a", color.A}, {"r", color.R}, {"g", color.G}, {"b", color.B}}}});
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* value) override {
        if (!value) return E_POINTER;
        *value = allowExternalDrop_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) override {
        return Guard([&] {
            if (closed_) return kInvalidState;
            allowExternalDrop_ = value;
            Trace("setting", {{"name", "AllowExternalDrop"}, {"value", IsTrue(value)}});
            return S_OK;
        });
    }

protected:
    bool Answers(REFIID iid) const override {
        const auto& scenario = *environment_->GetScenario();
        if (IsEqualIID(iid, __uuidof(ICoreWebView2Controller))) return true;
        if (IsEqualIID(iid, __uuidof(ICoreWebView2Controller2))) return !scenario.Absent("ICoreWebView2Controller2");
        if (IsEqualIID(iid, __uuidof(ICoreWebView2Controller4))) return !scenario.Absent("ICoreWebView2Controller4");
        return false;
    }

private:
    void Shut(bool implicit) {
        closed_ = true;
        Trace("close", {{"implicit", implicit}});
        webview_->OnClosed();
        if (view_->window) ::DestroyWindow(view_->window);
        environment_->ControllerClosed();
    }

    ComPtr<Environment> environment_;
    std::shared_ptr<ViewState> view_;
    ComPtr<WebView> webview_;
    RECT bounds_ = {};
    BOOL visible_ = TRUE;
    BOOL allowExternalDrop_ = TRUE;
    bool closed_ = false;
};

HRESULT STDMETHODCALLTYPE Environment::CreateCoreWebView2Controller(
    HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    return Guard([&] {
        HRESULT hr = handler ? S_OK : E_POINTER;
        if (SUCCEEDED(hr) && !::IsWindow(parentWindow)) hr = E_INVALIDARG;
        if (SUCCEEDED(hr) && exited_) hr = kInvalidState;
        if (SUCCEEDED(hr)) hr = scenario_->Failure("CreateCoreWebView2Controller");
        Trace("createController", {{"hr", HexResult(hr)}});
        if (FAILED(hr)) return hr;

        auto complete = [self = ComPtr<Environment>::Share(this), parentWindow,
                         done = ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::Share(handler)] {
            self->CompleteController(parentWindow, done.Get());
        };
        if (scenario_->CompleteInsideCall()) {
            complete();
            return S_OK;
        }
        return PostTask(std::move(complete)) ? S_OK : E_FAIL;
    });
}

void Environment::CompleteController(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    HRESULT hr = scenario_->Failure("CreateCoreWebView2ControllerCompleted");
    if (SUCCEEDED(hr) && !::IsWindow(parent)) hr = HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    if (SUCCEEDED(hr) && exited_) hr = kInvalidState;
    ComPtr<Controller> controller;
    if (SUCCEEDED(hr) && !scenario_->NullResult("CreateCoreWebView2ControllerCompleted"))
        controller = Make<Controller>(ComPtr<Environment>::Share(this), parent);
    Trace("controllerCreated", {{"hr", HexResult(hr)}, {"controller", static_cast<bool>(controller)}});
    handler->Invoke(hr, controller.Get());
}

}  // namespace

void HandleBrowserExited(uint64_t environmentId) {
    const auto it = liveEnvironments.find(environmentId);
    if (it == liveEnvironments.end()) return;
    const auto environment = ComPtr<Environment>::Share(it->second);
    environment->OnBrowserExited();
}

void CompleteEnvironment(const EnvironmentSetup& setup, const std::shared_ptr<Scenario>& scenario,
                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    HRESULT hr = scenario->Failure("CreateCoreWebView2EnvironmentCompleted");
    ComPtr<Environment> environment;
    if (SUCCEEDED(hr) && !scenario->NullResult("CreateCoreWebView2EnvironmentCompleted")) {
        try {
            environment = Make<Environment>(setup, scenario);
            hr = environment->Start();
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        } catch (...) {
            hr = E_UNEXPECTED;
        }
        if (FAILED(hr)) environment = nullptr;
    }
    Trace("environmentCreated", {{"hr", HexResult(hr)},
                                 {"environment", static_cast<bool>(environment)},
                                 {"browserFolder", Text(setup.runtime.folder)},
                                 {"version", Text(setup.runtime.version)},
                                 {"userDataFolder", Text(setup.userDataFolder)},
                                 {"browserArguments", Text(setup.browserArguments)},
                                 {"browserProcessId", environment ? environment->BrowserProcessId() : 0}});
    handler->Invoke(hr, environment.Get());
}

}  // namespace standin
