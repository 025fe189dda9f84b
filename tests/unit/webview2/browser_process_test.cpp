// The browser process of an environment: a real process whose id is BrowserProcessId, ending when the controller is
// closed or the scenario kills it, with BrowserProcessExited raised on the UI thread, also inside a wait that only
// dispatches calls.

#include <filesystem>

#include "standin_fixture.h"

namespace standin_test {
namespace {

class BrowserProcess : public StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        exited_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(exited_);
    }

    // Opens the browser, registers for its exit and opens its process.
    void Open(Browser& browser, UniqueKernelHandle& process) {
        ASSERT_NO_FATAL_FAILURE(OpenBrowser(browser));
        ASSERT_EQ(browser.webview->get_BrowserProcessId(&processId_), S_OK);
        ASSERT_NE(processId_, 0u);
        process.Reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId_));
        ASSERT_TRUE(process);
        const auto environment5 = browser.environment.As<ICoreWebView2Environment5>();
        ASSERT_TRUE(environment5);
        auto handler = webview2::Callback<ICoreWebView2BrowserProcessExitedEventHandler>(
            [this](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs* args) {
                ++exitCalls_;
                exitThread_ = GetCurrentThreadId();
                args->get_BrowserProcessExitKind(&exitKind_);
                args->get_BrowserProcessId(&exitedProcessId_);
                SetEvent(exited_.Get());
                return S_OK;
            });
        ASSERT_EQ(environment5->add_BrowserProcessExited(handler.Get(), &token_), S_OK);
    }

    // The teardown's wait: dispatches calls and sent messages only.
    HRESULT WaitForExitEvent(DWORD timeoutMs) {
        HANDLE handle = exited_.Get();
        DWORD index = 0;
        return CoWaitForMultipleHandles(COWAIT_DISPATCH_CALLS, timeoutMs, 1, &handle, &index);
    }

    UniqueKernelHandle exited_;
    EventRegistrationToken token_{};
    UINT32 processId_ = 0;
    int exitCalls_ = 0;
    DWORD exitThread_ = 0;
    COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND exitKind_ = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL;
    UINT32 exitedProcessId_ = 0;
};

TEST_F(BrowserProcess, IsTheStandInBrowserAndLivesUntilClose) {
    Browser browser;
    UniqueKernelHandle process;
    ASSERT_NO_FATAL_FAILURE(Open(browser, process));

    wchar_t image[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    ASSERT_TRUE(QueryFullProcessImageNameW(process.Get(), 0, image, &size));
    EXPECT_EQ(std::filesystem::path(image).filename(), L"msedgewebview2.exe");
    EXPECT_EQ(WaitForSingleObject(process.Get(), 300), static_cast<DWORD>(WAIT_TIMEOUT));

    ASSERT_EQ(browser.controller->Close(), S_OK);
    EXPECT_EQ(WaitForExitEvent(10000), S_OK) << "the exit must reach a wait that dispatches only calls";
    EXPECT_EQ(WaitForSingleObject(process.Get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(exitCalls_, 1);
    EXPECT_EQ(exitThread_, GetCurrentThreadId());
    EXPECT_EQ(exitKind_, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL);
    EXPECT_EQ(exitedProcessId_, processId_);

    const auto exits = TraceOf("browserProcessExited");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0]["browserProcessId"], processId_);
    EXPECT_EQ(exits[0]["exitKind"], 0);

    // Closed: the browser refuses further work.
    UINT32 id = 1;
    EXPECT_EQ(browser.webview->get_BrowserProcessId(&id), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    EXPECT_EQ(browser.webview->Navigate(L"https://example.test/"), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    EXPECT_EQ(browser.controller->Close(), S_OK) << "a second close does nothing";
    EXPECT_EQ(TraceOf("close").size(), 1u);
}

TEST_F(BrowserProcess, KilledByTheScenarioRaisesAFailedExit) {
    UseScenario(R"({"pages": [{"match": "crash.test", "actions": [{"do": "kill"}]}]})");
    Browser browser;
    UniqueKernelHandle process;
    ASSERT_NO_FATAL_FAILURE(Open(browser, process));
    ASSERT_EQ(browser.webview->Navigate(L"https://crash.test/"), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return exitCalls_ > 0; }));
    EXPECT_EQ(exitKind_, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(process.Get(), &code));
    EXPECT_EQ(code, 1u);

    // A dead browser makes no further controller.
    auto handler = webview2::Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [](HRESULT, ICoreWebView2Controller*) { return S_OK; });
    EXPECT_EQ(browser.environment->CreateCoreWebView2Controller(parent_, handler.Get()),
              HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    browser.controller->Close();
    PumpFor(100);
    EXPECT_EQ(exitCalls_, 1) << "one exit, one event";
}

TEST_F(BrowserProcess, ExitDelayKeepsTheProcessAfterClose) {
    UseScenario(R"({"browser": {"exitDelayMs": 1500}})");
    Browser browser;
    UniqueKernelHandle process;
    ASSERT_NO_FATAL_FAILURE(Open(browser, process));
    const ULONGLONG closedAt = GetTickCount64();
    ASSERT_EQ(browser.controller->Close(), S_OK);
    EXPECT_EQ(WaitForExitEvent(700), RPC_S_CALLPENDING);
    EXPECT_EQ(exitCalls_, 0);
    EXPECT_EQ(WaitForExitEvent(10000), S_OK);
    EXPECT_GE(GetTickCount64() - closedAt, 1400u);
    EXPECT_EQ(exitKind_, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL);
}

TEST_F(BrowserProcess, RemovedHandlerIsNotCalled) {
    Browser browser;
    UniqueKernelHandle process;
    ASSERT_NO_FATAL_FAILURE(Open(browser, process));
    ASSERT_EQ(browser.environment.As<ICoreWebView2Environment5>()->remove_BrowserProcessExited(token_), S_OK);
    browser.controller->Close();
    ASSERT_EQ(WaitForSingleObject(process.Get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    PumpFor(200);
    EXPECT_EQ(exitCalls_, 0);
    EXPECT_EQ(TraceOf("browserProcessExited").size(), 1u) << "the exit itself is still traced";
}

TEST_F(BrowserProcess, ReleasingEverythingWithoutCloseEndsTheBrowser) {
    UniqueKernelHandle process;
    {
        Browser browser;
        ASSERT_NO_FATAL_FAILURE(Open(browser, process));
    }
    EXPECT_EQ(WaitForSingleObject(process.Get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    const auto closes = TraceOf("close");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0]["implicit"], true);
}

TEST_F(BrowserProcess, EachEnvironmentHasItsOwnProcess) {
    Browser first;
    Browser second;
    ASSERT_NO_FATAL_FAILURE(OpenBrowser(first));
    ASSERT_NO_FATAL_FAILURE(OpenBrowser(second));
    UINT32 firstId = 0;
    UINT32 secondId = 0;
    first.webview->get_BrowserProcessId(&firstId);
    second.webview->get_BrowserProcessId(&secondId);
    EXPECT_NE(firstId, secondId);
    UniqueKernelHandle secondProcess(OpenProcess(SYNCHRONIZE, FALSE, secondId));
    first.controller->Close();
    EXPECT_EQ(WaitForSingleObject(secondProcess.Get(), 300), static_cast<DWORD>(WAIT_TIMEOUT));
    second.controller->Close();
    EXPECT_EQ(WaitForSingleObject(secondProcess.Get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
}

}  // namespace
}  // namespace standin_test
