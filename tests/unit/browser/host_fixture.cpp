#include "host_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/app_config.h"
#include "app/startup.h"
#include "app/text_utils.h"
#include "browser/window_procs.h"
#include "tests/unit/support/standin_trace.h"
#include "webview2/standin/webview2_standin.h"

namespace host_test {
namespace {

const wchar_t* const kProcessVariables[] = {
    L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
    L"WEBVIEW2_USER_DATA_FOLDER",
    L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
    webview2_standin::kScenarioVariable,
    webview2_standin::kTraceVariable,
};

LRESULT CALLBACK HostTestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kTestMessage && HostTest::onTestMessage_) {
        HostTest::onTestMessage_();
        return 0;
    }
    return HostTest::windowProc_(window, message, wParam, lParam);
}

}  // namespace

WNDPROC HostTest::windowProc_ = DefWindowProcW;
std::function<void()> HostTest::onTestMessage_;

std::wstring BrowserExecutable() {
    std::wstring path = L"" ORVEL_WEBVIEW2_BROWSER_EXE;
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

std::wstring BrowserFolder() {
    const std::wstring path = BrowserExecutable();
    return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring ExecutableFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.find_last_of(L"\\/"));
}

std::string Utf8(const std::wstring& text) {
    return WideToUtf8(text);
}

std::wstring Wide(const std::string& text) {
    return Utf8ToWide(text);
}

bool HeldRuntimeMessage::Take() {
    // The stand-in works through a hidden message-only window of the thread; everything else is ours.
    MSG message;
    bool quit = false;
    int quitCode = 0;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            quit = true;
            quitCode = static_cast<int>(message.wParam);
        } else if (message.hwnd && GetAncestor(message.hwnd, GA_PARENT) != GetDesktopWindow()) {
            held_.push_back(message);
        } else {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    if (quit) PostQuitMessage(quitCode);
    return !held_.empty();
}

void HeldRuntimeMessage::Deliver() {
    std::vector<MSG> messages;
    messages.swap(held_);
    for (const MSG& message : messages) DispatchMessageW(&message);
}

HeldRuntimeMessage::~HeldRuntimeMessage() {
    Deliver();
}

void HostTest::SetUp() {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    comReady_ = true;
    windowProc_ = DefWindowProcW;
    onTestMessage_ = nullptr;
    for (const wchar_t* name : kProcessVariables) SetEnvironmentVariableW(name, nullptr);
    PlayerHost = nullptr;
    InitScreenHost = nullptr;
    MainWindow = nullptr;
    UiThreadId = GetCurrentThreadId();
    GetAppConfig()->homeUrl = L"https://school.example.org";

    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    static int counter = 0;
    folder_ = std::wstring(temp) + L"host-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(++counter);
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr)) << GetLastError();
    userData_ = folder_ + L"\\WebView2Data";
    trace_ = folder_ + L"\\trace.jsonl";
    scenario_ = folder_ + L"\\scenario.json";
    SetEnvironmentVariableW(webview2_standin::kTraceVariable, trace_.c_str());
    ASSERT_TRUE(webview2_standin::InstallRuntime(kInstalledVersion, BrowserFolder()));

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = HostTestWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"HostTestWindow";
    RegisterClassExW(&windowClass);
    parent_ = CreateWindowExW(0, L"HostTestWindow", L"host test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 800, 600,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent_, nullptr);
}

void HostTest::TearDown() {
    DestroyWebViews();
    host_.reset();
    onTestMessage_ = nullptr;
    if (parent_ && IsWindow(parent_)) DestroyWindow(parent_);
    PumpFor(50);
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    std::error_code ignored;
    std::filesystem::remove_all(ExecutableFolder() + L"\\WebView2Runtime", ignored);
    webview2_standin::RemoveRuntime();
    for (const wchar_t* name : kProcessVariables) SetEnvironmentVariableW(name, nullptr);
    std::filesystem::remove_all(folder_, ignored);
    PlayerHost = nullptr;
    InitScreenHost = nullptr;
    MainWindow = nullptr;
    windowProc_ = DefWindowProcW;
    if (comReady_) CoUninitialize();
}

void HostTest::UseScenario(const nlohmann::json& scenario) {
    std::ofstream(std::filesystem::path(scenario_), std::ios::binary | std::ios::trunc) << scenario.dump();
    SetEnvironmentVariableW(webview2_standin::kScenarioVariable, scenario_.c_str());
}

std::vector<nlohmann::json> HostTest::Trace() const {
    return ReadStandInTrace(trace_);
}

std::vector<nlohmann::json> HostTest::TraceOf(const std::string& event) const {
    return StandInTraceOf(trace_, event);
}

bool HostTest::PumpUntilTraced(const std::string& event, size_t count, DWORD timeoutMs) {
    return PumpUntil([&] { return TraceOf(event).size() >= count; }, timeoutMs);
}

bool HostTest::InitializeHost(int attempts) {
    if (!host_) host_ = std::make_unique<WebView::WebViewHost>();
    host_->onInitialized = [this](bool success, HRESULT hr) {
        initializedCalls_.push_back({success, hr, static_cast<bool>(host_->webview)});
    };
    return host_->Initialize(parent_, userData_, attempts);
}

WebView::WebViewHost& HostTest::ReadyHost() {
    const bool ready = InitializeHost();
    EXPECT_TRUE(ready) << Utf8(host_->statusText);
    return *host_;
}

}  // namespace host_test
