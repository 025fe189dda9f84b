#pragma once
// Internals of the stand-in runtime: strings, the trace, the scenario, the runtime lookup and the per-thread
// dispatcher that runs work later through the thread's message queue.

#include <WebView2.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

using Json = nlohmann::ordered_json;

// ---- Strings ----
HRESULT CopyOut(std::wstring_view text, LPWSTR* out);  // a CoTaskMemAlloc copy; E_POINTER, E_OUTOFMEMORY
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);
std::optional<std::wstring> GetVariable(const wchar_t* name);  // empty optional when the variable is unset
Json TextOrNull(const wchar_t* text);
Json TextOrNull(const std::optional<std::wstring>& text);
std::string HexResult(HRESULT hr);  // "0x%08X"
// The address the runtime gives a NavigateToString page: "data:text/html;charset=utf-8;base64," and the Base64
// (standard alphabet, '=' padding) of the page's UTF-8 text. It stands in NavigationStarting, NavigationCompleted
// and the source, as the runtime's does.
std::wstring StringPageUri(std::wstring_view html);

// ---- Trace ----
// Appends the line to the file named by ORVEL_WEBVIEW2_TRACE when it is set; "event" comes first.
void Trace(const char* event, Json fields = Json::object());

// ---- Scenario ----
struct PrintOutcome {
    HRESULT errorCode = S_OK;
    COREWEBVIEW2_PRINT_STATUS status = COREWEBVIEW2_PRINT_STATUS_SUCCEEDED;
};

class Scenario {
public:
    Scenario() = default;
    explicit Scenario(nlohmann::json document) : document_(std::move(document)) {}

    // The scripted result of the next call of method: S_OK when none is scripted. A list gives call n its n-th
    // entry (counted while the scenario file stays the same) and S_OK once it is used up.
    HRESULT Failure(const char* method);
    bool NullResult(const char* stage) const;
    bool Absent(const char* interfaceName) const;
    bool CompleteInsideCall() const;
    DWORD ExitDelayMs() const;
    std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> NavigationFailure(const std::wstring& uri) const;
    std::vector<nlohmann::json> PageActions(const std::wstring& uri) const;
    PrintOutcome Print() const;

    // Checks the document's structure and names; empty when it is sound.
    std::string Validate() const;

private:
    nlohmann::json document_ = nlohmann::json::object();
    std::map<std::string, size_t> calls_;
};

// The scenario named by ORVEL_WEBVIEW2_SCENARIO (an empty one when unset). The same object comes back while the
// file's text is unchanged, so call counts go on across environments. Fails with ERROR_INVALID_DATA, after tracing
// "scenarioError", when the file cannot be read or is not a valid scenario.
HRESULT LoadScenario(std::shared_ptr<Scenario>& scenario);

HRESULT ParseResult(const nlohmann::json& value, HRESULT& hr);  // a number or a "0x..." text

// ---- Runtime lookup ----
struct Runtime {
    std::wstring folder;  // holds msedgewebview2.exe
    std::wstring version;
    std::wstring backend;  // "chromium", or empty for the page-less browser
    bool Chromium() const;
};

// The runtime that browserExecutableFolder (after the WEBVIEW2_BROWSER_EXECUTABLE_FOLDER override) names: that
// fixed-version folder when it is given, else the installed runtime. ERROR_FILE_NOT_FOUND when there is none.
HRESULT FindRuntime(PCWSTR browserExecutableFolder, Runtime& runtime);
std::wstring ExecutableFolder();
bool IsFile(const std::wstring& path);

// ---- Dispatcher ----
// Runs task later on the calling thread, when its message loop dispatches the posted message.
bool PostTask(std::function<void()> task);
// The calling thread's hidden message window (created on first use); null when it cannot be created.
HWND ThreadDispatcher();
// Sent (not posted) to a dispatcher window with wParam = the id of an environment whose browser process ended:
// sent messages also reach a thread that waits in CoWaitForMultipleHandles.
inline constexpr UINT kBrowserExitedMessage = WM_APP + 2;
// Handles that message on the environment's thread; defined with the environment.
void HandleBrowserExited(uint64_t environmentId);

}  // namespace standin
