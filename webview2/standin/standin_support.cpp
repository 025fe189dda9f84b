#include "webview2/standin/standin_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <set>

#include "app/win_handles.h"
#include "webview2/standin/cdp_connection.h"
#include "webview2/standin/webview2_standin.h"

namespace standin {

// ---- Strings ----

HRESULT CopyOut(std::wstring_view text, LPWSTR* out) {
    if (!out) return E_POINTER;
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    if (!*out) return E_OUTOFMEMORY;
    std::memcpy(*out, text.data(), text.size() * sizeof(wchar_t));
    (*out)[text.size()] = L'\0';
    return S_OK;
}

std::string ToUtf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string result(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                          nullptr);
    return result;
}

std::wstring FromUtf8(std::string_view text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

std::wstring StringPageUri(std::wstring_view html) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string bytes = ToUtf8(html);
    std::wstring uri = L"data:text/html;charset=utf-8;base64,";
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (left > 1) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
        uri += static_cast<wchar_t>(kAlphabet[(group >> 18) & 63]);
        uri += static_cast<wchar_t>(kAlphabet[(group >> 12) & 63]);
        uri += left > 1 ? static_cast<wchar_t>(kAlphabet[(group >> 6) & 63]) : L'=';
        uri += left > 2 ? static_cast<wchar_t>(kAlphabet[group & 63]) : L'=';
    }
    return uri;
}

std::optional<std::wstring> GetVariable(const wchar_t* name) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::wstring();
    }
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
    value.resize(length < size ? length : 0);
    return value;
}

Json TextOrNull(const wchar_t* text) { return text ? Json(ToUtf8(text)) : Json(nullptr); }

Json TextOrNull(const std::optional<std::wstring>& text) { return text ? Json(ToUtf8(*text)) : Json(nullptr); }

std::string HexResult(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// ---- Trace ----

void Trace(const char* event, Json fields) {
    const std::optional<std::wstring> path = GetVariable(webview2_standin::kTraceVariable);
    if (!path || path->empty()) return;
    Json line = Json::object();
    line["event"] = event;
    for (auto& [key, value] : fields.items()) line[key] = std::move(value);
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

    // Opened per line, shared, in append mode: a test may read the file at any moment, and several processes may
    // write one trace.
    UniqueKernelHandle file(::CreateFileW(path->c_str(), FILE_APPEND_DATA,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    DWORD written = 0;
    ::WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// ---- Scenario ----

namespace {

// The names a scenario may use; anything else is a mistake in the test and is reported, not ignored.
const std::set<std::string> kFailureMethods = {
    "CreateCoreWebView2EnvironmentWithOptions",
    "CreateCoreWebView2EnvironmentCompleted",
    "CreateCoreWebView2Controller",
    "CreateCoreWebView2ControllerCompleted",
    "get_CoreWebView2",
    "get_BrowserProcessId",
    "get_Settings",
    "add_BrowserProcessExited",
    "add_NavigationStarting",
    "add_ContainsFullScreenElementChanged",
    "add_NavigationCompleted",
    "add_WebMessageReceived",
    "add_PermissionRequested",
    "add_NewWindowRequested",
    "add_WebResourceRequested",
    "AddWebResourceRequestedFilter",
    "AddWebResourceRequestedFilterWithRequestSourceKinds",
    "AddScriptToExecuteOnDocumentCreated",
    "CreateWebResourceResponse",
    "CreatePrintSettings",
    "put_PrinterName",
    "Print",
};
const std::set<std::string> kNullStages = {
    "CreateCoreWebView2EnvironmentCompleted",
    "CreateCoreWebView2ControllerCompleted",
    "get_CoreWebView2",
};
const std::set<std::string> kOptionalInterfaces = {
    "ICoreWebView2Environment5", "ICoreWebView2Environment6", "ICoreWebView2Controller2",
    "ICoreWebView2Controller4",  "ICoreWebView2_16",          "ICoreWebView2_22",
    "ICoreWebView2Settings3",    "ICoreWebView2Settings7",    "ICoreWebView2PrintSettings2",
};
const std::set<std::string> kActions = {"postString", "postJson", "request", "permission",
                                        "newWindow",  "navigate", "kill"};

bool Contains(const std::wstring& uri, const nlohmann::json& entry) {
    if (!entry.is_object() || !entry.contains("match")) return true;
    return uri.find(FromUtf8(entry["match"].get<std::string>())) != std::wstring::npos;
}

bool InList(const nlohmann::json& document, const char* list, const char* name) {
    const auto it = document.find(list);
    if (it == document.end() || !it->is_array()) return false;
    for (const auto& item : *it) {
        if (item.is_string() && item.get<std::string>() == name) return true;
    }
    return false;
}

std::string CheckNames(const nlohmann::json& document, const char* list, const std::set<std::string>& allowed) {
    const auto it = document.find(list);
    if (it == document.end()) return {};
    if (!it->is_array()) return std::string("\"") + list + "\" must be an array";
    for (const auto& item : *it) {
        if (!item.is_string() || !allowed.count(item.get<std::string>()))
            return std::string("unknown name in \"") + list + "\": " + item.dump();
    }
    return {};
}

std::string CheckMatchList(const nlohmann::json& document, const char* list) {
    const auto it = document.find(list);
    if (it == document.end()) return {};
    if (!it->is_array()) return std::string("\"") + list + "\" must be an array";
    for (const auto& entry : *it) {
        if (!entry.is_object()) return std::string("an entry of \"") + list + "\" is not an object";
        if (entry.contains("match") && !entry["match"].is_string())
            return std::string("\"match\" in \"") + list + "\" must be a text";
    }
    return {};
}

}  // namespace

HRESULT ParseResult(const nlohmann::json& value, HRESULT& hr) {
    if (value.is_number_integer()) {
        const long long number = value.get<long long>();
        if (number < INT32_MIN || number > static_cast<long long>(UINT32_MAX)) return E_INVALIDARG;
        hr = static_cast<HRESULT>(static_cast<uint32_t>(number));
        return S_OK;
    }
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        if (text.size() < 3 || text.size() > 10 || (text.compare(0, 2, "0x") != 0 && text.compare(0, 2, "0X") != 0))
            return E_INVALIDARG;
        char* end = nullptr;
        const unsigned long number = std::strtoul(text.c_str() + 2, &end, 16);
        if (*end != '\0') return E_INVALIDARG;
        hr = static_cast<HRESULT>(static_cast<uint32_t>(number));
        return S_OK;
    }
    return E_INVALIDARG;
}

std::string Scenario::Validate() const {
    if (!document_.is_object()) return "the scenario is not a JSON object";
    static const std::set<std::string> kMembers = {"failures",   "nullResults", "absent", "completeInsideCall",
                                                   "browser",    "navigations", "pages",  "print"};
    for (const auto& [member, value] : document_.items()) {
        if (!kMembers.count(member)) return "unknown member of the scenario: " + member;
    }
    if (const auto it = document_.find("failures"); it != document_.end()) {
        if (!it->is_object()) return "\"failures\" must be an object";
        for (const auto& [method, value] : it->items()) {
            if (!kFailureMethods.count(method)) return "unknown method in \"failures\": " + method;
            HRESULT hr = S_OK;
            const bool sound = value.is_array()
                                   ? std::all_of(value.begin(), value.end(),
                                                 [&](const nlohmann::json& v) { return ParseResult(v, hr) == S_OK; })
                                   : ParseResult(value, hr) == S_OK;
            if (!sound) return "\"failures\"." + method + " must be an HRESULT or a list of them";
        }
    }
    for (const std::string& problem : {CheckNames(document_, "nullResults", kNullStages),
                                       CheckNames(document_, "absent", kOptionalInterfaces),
                                       CheckMatchList(document_, "navigations"), CheckMatchList(document_, "pages")}) {
        if (!problem.empty()) return problem;
    }
    if (document_.contains("completeInsideCall") && !document_["completeInsideCall"].is_boolean())
        return "\"completeInsideCall\" must be true or false";
    if (const auto it = document_.find("navigations"); it != document_.end()) {
        for (const auto& entry : *it) {
            if (!entry.contains("webErrorStatus") || !entry["webErrorStatus"].is_number_integer())
                return "each of \"navigations\" needs a numeric \"webErrorStatus\"";
        }
    }
    if (const auto it = document_.find("pages"); it != document_.end()) {
        for (const auto& page : *it) {
            if (!page.contains("actions") || !page["actions"].is_array()) return "each of \"pages\" needs \"actions\"";
            for (const auto& action : page["actions"]) {
                if (!action.is_object() || !action.contains("do") || !action["do"].is_string() ||
                    !kActions.count(action["do"].get<std::string>()))
                    return "unknown page action: " + action.dump();
                const std::string kind = action["do"].get<std::string>();
                if (kind == "postString" && !(action.contains("message") && action["message"].is_string()))
                    return "postString needs a text \"message\"";
                if (kind == "postJson" && !action.contains("json")) return "postJson needs \"json\"";
                if ((kind == "request" || kind == "navigate") &&
                    !(action.contains("uri") && action["uri"].is_string()))
                    return kind + " needs a text \"uri\"";
                if (kind == "permission" && !(action.contains("kind") && action["kind"].is_number_integer()))
                    return "permission needs a numeric \"kind\"";
            }
        }
    }
    if (const auto it = document_.find("print"); it != document_.end()) {
        HRESULT hr = S_OK;
        if (!it->is_object() || (it->contains("errorCode") && ParseResult((*it)["errorCode"], hr) != S_OK) ||
            (it->contains("status") && !(*it)["status"].is_number_integer()))
            return "\"print\" must be an object with an HRESULT \"errorCode\" and a numeric \"status\"";
    }
    if (const auto it = document_.find("browser"); it != document_.end()) {
        if (!it->is_object() || (it->contains("exitDelayMs") && !(*it)["exitDelayMs"].is_number_unsigned()))
            return "\"browser\" must be an object with a non-negative \"exitDelayMs\"";
    }
    return {};
}

HRESULT Scenario::Failure(const char* method) {
    const auto failures = document_.find("failures");
    if (failures == document_.end()) return S_OK;
    const auto it = failures->find(method);
    if (it == failures->end()) return S_OK;
    HRESULT hr = S_OK;
    if (it->is_array()) {
        const size_t call = calls_[method]++;
        if (call < it->size()) ParseResult((*it)[call], hr);
        return hr;
    }
    ParseResult(*it, hr);
    return hr;
}

bool Scenario::NullResult(const char* stage) const { return InList(document_, "nullResults", stage); }

bool Scenario::Absent(const char* interfaceName) const { return InList(document_, "absent", interfaceName); }

bool Scenario::CompleteInsideCall() const { return document_.value("completeInsideCall", false); }

DWORD Scenario::ExitDelayMs() const {
    const auto it = document_.find("browser");
    if (it == document_.end()) return 0;
    return it->value("exitDelayMs", 0u);
}

std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> Scenario::NavigationFailure(const std::wstring& uri) const {
    const auto it = document_.find("navigations");
    if (it == document_.end()) return std::nullopt;
    for (const auto& entry : *it) {
        if (Contains(uri, entry)) return static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(entry["webErrorStatus"].get<int>());
    }
    return std::nullopt;
}

std::vector<nlohmann::json> Scenario::PageActions(const std::wstring& uri) const {
    std::vector<nlohmann::json> actions;
    const auto it = document_.find("pages");
    if (it == document_.end()) return actions;
    for (const auto& page : *it) {
        if (!Contains(uri, page)) continue;
        for (const auto& action : page["actions"]) actions.push_back(action);
    }
    return actions;
}

PrintOutcome Scenario::Print() const {
    PrintOutcome outcome;
    const auto it = document_.find("print");
    if (it == document_.end()) return outcome;
    if (it->contains("errorCode")) ParseResult((*it)["errorCode"], outcome.errorCode);
    outcome.status = static_cast<COREWEBVIEW2_PRINT_STATUS>(it->value("status", 0));
    return outcome;
}

namespace {

bool ReadWholeFile(const std::wstring& path, std::string& text) {
    UniqueKernelHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart > (16 << 20)) return false;
    text.assign(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    return text.empty() || (::ReadFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr) &&
                            read == text.size());
}

HRESULT ScenarioError(const std::string& message) {
    Trace("scenarioError", {{"message", message}});
    return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
}

}  // namespace

HRESULT LoadScenario(std::shared_ptr<Scenario>& scenario) {
    static std::mutex mutex;
    static std::wstring cachedPath;
    static std::string cachedText;
    static std::shared_ptr<Scenario> cached;

    const std::optional<std::wstring> path = GetVariable(webview2_standin::kScenarioVariable);
    if (!path || path->empty()) {
        scenario = std::make_shared<Scenario>();
        return S_OK;
    }
    std::string text;
    if (!ReadWholeFile(*path, text)) return ScenarioError("cannot read the scenario file " + ToUtf8(*path));

    std::lock_guard<std::mutex> lock(mutex);
    if (cached && cachedPath == *path && cachedText == text) {
        scenario = cached;
        return S_OK;
    }
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) return ScenarioError("the scenario file is not valid JSON: " + ToUtf8(*path));
    auto loaded = std::make_shared<Scenario>(std::move(document));
    if (const std::string problem = loaded->Validate(); !problem.empty()) return ScenarioError(problem);
    cachedPath = *path;
    cachedText = std::move(text);
    cached = loaded;
    scenario = std::move(loaded);
    return S_OK;
}

// ---- Runtime lookup ----

bool Runtime::Chromium() const {
    return ::CompareStringOrdinal(backend.c_str(), -1, webview2_standin::kChromiumBackend, -1, TRUE) == CSTR_EQUAL;
}

bool IsFile(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring ExecutableFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    const size_t slash = folder.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
}

namespace {

// The first line of a record file (UTF-8, blanks trimmed); empty when there is none.
std::wstring ReadRecord(const std::wstring& folder, const wchar_t* name) {
    std::string text;
    if (!ReadWholeFile(folder + L"\\" + name, text)) return {};
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    text = text.substr(0, text.find_first_of("\r\n"));
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::wstring() : FromUtf8(text.substr(first, last - first + 1));
}

std::optional<std::wstring> ReadRegistryText(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD bytes = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    value.resize(wcsnlen(value.c_str(), value.size()));
    return value;
}

}  // namespace

HRESULT FindRuntime(PCWSTR browserExecutableFolder, Runtime& runtime) {
    const HRESULT notFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    std::wstring folder = browserExecutableFolder ? browserExecutableFolder : L"";
    if (const auto overridden = GetVariable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"); overridden && !overridden->empty())
        folder = *overridden;
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();

    if (!folder.empty()) {
        if (!IsFile(folder + L"\\" + webview2_standin::kBrowserExecutable)) return notFound;
        std::wstring version = ReadRecord(folder, webview2_standin::kVersionRecord);
        if (version.empty()) return notFound;
        runtime = {folder, std::move(version), ReadRecord(folder, webview2_standin::kBackendRecord)};
        return S_OK;
    }

    UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, webview2_standin::kRegistryKey, 0, KEY_QUERY_VALUE, key.Put()) !=
        ERROR_SUCCESS)
        return notFound;
    const std::optional<std::wstring> version = ReadRegistryText(key.Get(), webview2_standin::kVersionValue);
    if (!version || version->empty()) return notFound;
    std::optional<std::wstring> installed = ReadRegistryText(key.Get(), webview2_standin::kFolderValue);
    runtime = {installed && !installed->empty() ? *installed : ExecutableFolder(), *version,
               ReadRegistryText(key.Get(), webview2_standin::kBackendValue).value_or(L"")};
    return S_OK;
}

// ---- Dispatcher ----

namespace {

constexpr UINT kRunTaskMessage = WM_APP + 1;
constexpr wchar_t kDispatcherClass[] = L"OrvelWebView2StandInDispatcher";

struct Dispatcher {
    HWND window = nullptr;
    uint64_t nextTask = 1;
    std::map<uint64_t, std::function<void()>> tasks;

    ~Dispatcher() {
        if (window) ::DestroyWindow(window);
    }
};

thread_local Dispatcher dispatcher;

LRESULT CALLBACK DispatcherProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRunTaskMessage) {
        const auto it = dispatcher.tasks.find(static_cast<uint64_t>(wParam));
        if (it == dispatcher.tasks.end()) return 0;
        std::function<void()> task = std::move(it->second);
        dispatcher.tasks.erase(it);
        try {
            task();
        } catch (...) {
            // Nothing may unwind through the window procedure; the task's effect is simply lost.
        }
        return 0;
    }
    if (message == kCdpInboxMessage) {
        try {
            HandleCdpInbox(static_cast<uint64_t>(wParam));
        } catch (...) {
        }
        return 0;
    }
    if (message == kBrowserExitedMessage) {
        try {
            HandleBrowserExited(static_cast<uint64_t>(wParam));
        } catch (...) {
        }
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

HWND ThreadDispatcher() {
    if (dispatcher.window) return dispatcher.window;
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = DispatcherProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kDispatcherClass;
        ::RegisterClassExW(&windowClass);
    });
    dispatcher.window = ::CreateWindowExW(0, kDispatcherClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          ::GetModuleHandleW(nullptr), nullptr);
    return dispatcher.window;
}

bool PostTask(std::function<void()> task) {
    const HWND window = ThreadDispatcher();
    if (!window) return false;
    const uint64_t id = dispatcher.nextTask++;
    dispatcher.tasks.emplace(id, std::move(task));
    if (!::PostMessageW(window, kRunTaskMessage, static_cast<WPARAM>(id), 0)) {
        dispatcher.tasks.erase(id);
        return false;
    }
    return true;
}

}  // namespace standin
