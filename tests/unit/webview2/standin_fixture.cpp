#include "standin_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/unit/support/standin_trace.h"
#include "webview2/standin/webview2_standin.h"

namespace standin_test {

namespace {

// Cleared before and after each test, so neither the surrounding shell nor an earlier test can
// steer this one. A further variable that tests set belongs in this list, or it leaks into the
// next test.
const wchar_t* const kRuntimeVariables[] = {
    L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
    L"WEBVIEW2_USER_DATA_FOLDER",
    L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
    webview2_standin::kScenarioVariable,
    webview2_standin::kTraceVariable,
};

}  // namespace

std::wstring BrowserExecutable() {
    std::wstring path = L"" ORVEL_WEBVIEW2_BROWSER_EXE;
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
    }
    return path;
}

std::wstring BrowserFolder() {
    const std::wstring path = BrowserExecutable();
    // Relies on BrowserExecutable having turned every slash into a backslash: C:\out\browser.exe
    // gives C:\out.
    return path.substr(0, path.find_last_of(L'\\'));
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    // The first call only measures. Passing the length instead of -1 keeps the terminator out of
    // the count, so L"é" gives 2 bytes. Empty text has returned already, because the function
    // rejects a length of zero.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), result.data(), size, nullptr,
                        nullptr);
    return result;
}

std::wstring TakeText(LPWSTR text) {
    UniqueCoTaskMem owner(text);
    return text ? std::wstring(text) : std::wstring();
}

void StandInTest::SetUp() {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // TearDown runs even when SetUp stops at a failed assertion, and this flag keeps it from
    // undoing an initialization that did not succeed.
    comReady_ = true;
    for (const wchar_t* name : kRuntimeVariables) SetEnvironmentVariableW(name, nullptr);

    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    static int counter = 0;
    // The process id separates test programs running at the same time, and the counter separates
    // tests within one: the third test of process 4711 gets standin-test-4711-3.
    folder_ = std::wstring(temp) + L"standin-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(++counter);
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr)) << GetLastError();
    userDataFolder_ = folder_ + L"\\UserData";
    trace_ = folder_ + L"\\trace.jsonl";
    scenario_ = folder_ + L"\\scenario.json";
    SetEnvironmentVariableW(webview2_standin::kTraceVariable, trace_.c_str());

    ASSERT_TRUE(webview2_standin::InstallRuntime(kInstalledVersion, BrowserFolder()));
    parent_ = CreateWindowExW(0, L"STATIC", L"stand-in test", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent_, nullptr);
}

void StandInTest::TearDown() {
    if (parent_) DestroyWindow(parent_);
    PumpFor(50);  // lets browser processes see their pipe close before the folder goes
    webview2_standin::RemoveRuntime();
    for (const wchar_t* name : kRuntimeVariables) SetEnvironmentVariableW(name, nullptr);
    std::error_code ignored;
    // The error_code overload reports a file still in use without throwing, so a leftover folder
    // does not fail the test.
    std::filesystem::remove_all(folder_, ignored);
    if (comReady_) CoUninitialize();
}

void StandInTest::UseScenario(const std::string& json) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // variable points to it.
    std::ofstream(std::filesystem::path(scenario_), std::ios::binary | std::ios::trunc) << json;
    SetEnvironmentVariableW(webview2_standin::kScenarioVariable, scenario_.c_str());
}

std::vector<nlohmann::json> StandInTest::Trace() const {
    return ReadStandInTrace(trace_);
}

std::vector<nlohmann::json> StandInTest::TraceOf(const std::string& event) const {
    return StandInTraceOf(trace_, event);
}

// The return value covers only the call; completed holds the handler's result once ran is true.
// The handler refers to the caller's three variables, which must stay alive until it has run.
HRESULT StandInTest::CreateEnvironment(ComPtr<ICoreWebView2Environment>& environment, HRESULT& completed, bool& ran,
                                       ICoreWebView2EnvironmentOptions* options) {
    ran = false;
    completed = E_PENDING;
    auto handler = webview2::Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&](HRESULT result, ICoreWebView2Environment* created) {
            ran = true;
            completed = result;
            environment = ComPtr<ICoreWebView2Environment>::Share(created);
            return S_OK;
        });
    return CreateCoreWebView2EnvironmentWithOptions(nullptr, userDataFolder_.c_str(), options, handler.Get());
}

void StandInTest::OpenBrowser(Browser& browser) {
    HRESULT completed = E_PENDING;
    bool ran = false;
    ASSERT_EQ(CreateEnvironment(browser.environment, completed, ran), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return ran; }));
    ASSERT_EQ(completed, S_OK);
    ASSERT_TRUE(browser.environment);

    bool controllerRan = false;
    HRESULT controllerResult = E_PENDING;
    auto handler = webview2::Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [&](HRESULT result, ICoreWebView2Controller* created) {
            controllerRan = true;
            controllerResult = result;
            browser.controller = ComPtr<ICoreWebView2Controller>::Share(created);
            return S_OK;
        });
    ASSERT_EQ(browser.environment->CreateCoreWebView2Controller(parent_, handler.Get()), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return controllerRan; }));
    ASSERT_EQ(controllerResult, S_OK);
    ASSERT_TRUE(browser.controller);
    ASSERT_EQ(browser.controller->get_CoreWebView2(browser.webview.Put()), S_OK);
    ASSERT_TRUE(browser.webview);
}

}  // namespace standin_test
