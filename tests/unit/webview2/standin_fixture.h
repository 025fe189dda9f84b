#pragma once
// A fixture for tests of the stand-in runtime: an STA thread, a private folder with the trace and scenario files, an
// installed runtime, a parent window, and helpers that pump messages until the asynchronous creation is done.

#include <WebView2.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "app/win_handles.h"
#include "webview2_callback.h"
#include "webview2_environment_options.h"

#include "tests/unit/support/message_pump.h"

namespace standin_test {

inline constexpr wchar_t kInstalledVersion[] = L"120.0.2210.91";

std::wstring BrowserExecutable();  // the stand-in's msedgewebview2.exe in the build
std::wstring BrowserFolder();
std::string Utf8(const std::wstring& text);
std::wstring TakeText(LPWSTR text);  // copies and frees a CoTaskMem text; empty for null

struct Browser {
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> webview;
};

class StandInTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the scenario file and names it in ORVEL_WEBVIEW2_SCENARIO.
    void UseScenario(const std::string& json);
    std::vector<nlohmann::json> Trace() const;
    std::vector<nlohmann::json> TraceOf(const std::string& event) const;

    // Creates environment, controller and browser, pumping until each has completed; fails the test otherwise.
    void OpenBrowser(Browser& browser);
    // The environment creation alone: the call's result, and the completion's result and object once it ran.
    HRESULT CreateEnvironment(ComPtr<ICoreWebView2Environment>& environment, HRESULT& completed, bool& ran,
                              ICoreWebView2EnvironmentOptions* options = nullptr);

    std::wstring folder_;  // private to the test, removed afterwards
    std::wstring userDataFolder_;
    HWND parent_ = nullptr;

private:
    std::wstring trace_;
    std::wstring scenario_;
    bool comReady_ = false;
};

}  // namespace standin_test
