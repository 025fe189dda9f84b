#pragma once
// A fixture for the WebView host over the stand-in runtime: an STA, a private folder with trace and scenario files,
// an installed runtime, a parent window, the host globals reset, and helpers to read the stand-in's trace.

#include <windows.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/webview_host.h"

#include "tests/unit/support/message_pump.h"

namespace host_test {

inline constexpr wchar_t kInstalledVersion[] = L"120.0.2210.91";

std::wstring BrowserExecutable();  // the stand-in's msedgewebview2.exe
std::wstring BrowserFolder();
std::wstring ExecutableFolder();  // the test executable's own folder
std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& text);

// The messages that the stand-in has posted for its own work, taken out of the queue undispatched: to the pump it
// looks as if the runtime had not answered yet. Everything else queued before them is dispatched.
class HeldRuntimeMessage {
public:
    bool Take();     // true when at least one was held
    void Deliver();  // dispatches them now, in their order
    ~HeldRuntimeMessage();

private:
    std::vector<MSG> held_;
};

// Posted to the fixture's window to run HostTest::onTestMessage_ from inside whatever loop dispatches it.
inline constexpr UINT kTestMessage = WM_APP + 1;

class HostTest : public testing::Test {
public:
    // The parent window's procedure: DefWindowProcW unless a test puts PlayerWindowProc or InitWindowProc here.
    static WNDPROC windowProc_;
    static std::function<void()> onTestMessage_;

protected:
    void SetUp() override;
    void TearDown() override;

    void UseScenario(const nlohmann::json& scenario);
    std::vector<nlohmann::json> Trace() const;
    std::vector<nlohmann::json> TraceOf(const std::string& event) const;
    // Pumps until the trace holds at least count lines of event.
    bool PumpUntilTraced(const std::string& event, size_t count = 1, DWORD timeoutMs = 10000);

    // Creates host_ with an onInitialized that counts its calls and initialises it with attempts 1; asserts success.
    WebView::WebViewHost& ReadyHost();
    bool InitializeHost(int attempts = 1);

    // A folder under folder_ that Initialize is given; it appends the runtime suffix itself.
    std::wstring userData_;
    std::wstring folder_;
    HWND parent_ = nullptr;
    std::unique_ptr<WebView::WebViewHost> host_;

    struct InitializedCall {
        bool success;
        HRESULT hr;
        bool webviewSet;
    };
    std::vector<InitializedCall> initializedCalls_;

private:
    std::wstring trace_;
    std::wstring scenario_;
    bool comReady_ = false;
};

}  // namespace host_test
