// The browser process of an environment: a real process whose id is BrowserProcessId, ending when the controller is
// closed or the scenario kills it, with BrowserProcessExited raised on the UI thread, also inside a wait that only
// dispatches calls.

#include <filesystem>
#include <fstream>
#include <random>

#include "standin_fixture.h"
#include "webview2/standin/chromium_browser.h"
#include "webview2/standin/chromium_launch.h"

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

// The Chromium backend's relay (the browser process with a launch file) on the real shell script, with a stand-in for
// Chromium that echoes its pipe, and a mkfifo that lingers after making the FIFOs: the shell opens them a second
// after they exist, as on a loaded machine. The relay must wait for the shell rather than take the empty FIFO for
// Chromium's end, and pass on exactly what Chromium writes.
TEST_F(BrowserProcess, ChromiumRelayWaitsForTheShellToOpenThePipes) {
    // Outside the test's folder, whose Unix path holds a ':' (no use on PATH), and where a FIFO left by a failure
    // would stop the folder's removal. Wine's process ids repeat in every prefix, so sessions running side by side
    // need a random part to keep apart.
    const std::wstring place = L"Z:\\tmp\\orvel-relay-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                               std::to_wstring(std::random_device{}());
    const std::wstring bin = place + L"-bin";
    ASSERT_TRUE(CreateDirectoryW(bin.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::string unixBin = standin::UnixPath(bin);
    ASSERT_FALSE(unixBin.empty());
    std::ofstream(std::filesystem::path(bin + L"\\mkfifo"), std::ios::binary)
        << "#!/bin/sh\n/usr/bin/mkfifo \"$@\" && sleep 1\n";
    std::ofstream(std::filesystem::path(bin + L"\\chromium"), std::ios::binary) << "#!/bin/sh\nexec cat <&3 >&4\n";

    standin::ChromiumLaunch launch;
    launch.chromium = unixBin + "/chromium";
    launch.profile = unixBin;
    const std::wstring pipeIn = place + L".in";
    const std::wstring pipeOut = place + L".out";
    launch.pipeIn = standin::UnixPath(pipeIn);
    launch.pipeOut = standin::UnixPath(pipeOut);
    launch.log = standin::UnixPath(folder_) + "/chromium.log";
    const std::string script = "chmod +x " + standin::QuoteShellWord(launch.chromium) + " " +
                               standin::QuoteShellWord(unixBin + "/mkfifo") + " && PATH=" +
                               standin::QuoteShellWord(unixBin) + ":\"$PATH\" && " +
                               standin::ChromiumShellScript(launch);
    const std::wstring launchFile = folder_ + L"\\relay.launch";
    std::ofstream(std::filesystem::path(launchFile), std::ios::binary)
        << Utf8(L"/bin/sh -c " + standin::QuoteWindowsArgument(std::wstring(script.begin(), script.end()))) << "\n"
        << Utf8(pipeIn) << "\n"
        << Utf8(pipeOut) << "\n";

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    UniqueKernelHandle inputRead, inputWrite, outputRead, outputWrite;
    ASSERT_TRUE(CreatePipe(inputRead.Put(), inputWrite.Put(), &inherit, 0));
    ASSERT_TRUE(CreatePipe(outputRead.Put(), outputWrite.Put(), &inherit, 0));
    SetHandleInformation(inputWrite.Get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outputRead.Get(), HANDLE_FLAG_INHERIT, 0);
    std::wstring commandLine = L"\"" + BrowserExecutable() + L"\" --standin-chromium-launch=\"" + launchFile + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead.Get();
    startup.hStdOutput = outputWrite.Get();
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started = {};
    ASSERT_TRUE(CreateProcessW(BrowserExecutable().c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &startup, &started));
    UniqueKernelHandle process(started.hProcess);
    UniqueKernelHandle thread(started.hThread);
    inputRead.Reset();
    outputWrite.Reset();
    // A relay left running by a failed check would hold the test runner's standard error open, and the runner would
    // wait for it to the time-out: the test ends the one it started.
    struct EndRelay {
        HANDLE process;
        ~EndRelay() {
            if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, 1);
        }
    } endRelay{process.Get()};

    const std::string command = std::string("{\"id\":1,\"method\":\"Browser.getVersion\"}") + '\0';
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(inputWrite.Get(), command.data(), static_cast<DWORD>(command.size()), &written, nullptr));
    std::string echoed;
    const ULONGLONG deadline = GetTickCount64() + 20000;
    while (echoed.size() < command.size() && GetTickCount64() < deadline) {
        DWORD available = 0;
        if (!PeekNamedPipe(outputRead.Get(), nullptr, 0, nullptr, &available, nullptr)) break;  // the relay ended
        if (available == 0) {
            Sleep(10);
            continue;
        }
        char buffer[256];
        DWORD read = 0;
        ASSERT_TRUE(ReadFile(outputRead.Get(), buffer, sizeof buffer, &read, nullptr));
        echoed.append(buffer, read);
    }
    EXPECT_EQ(echoed, command) << "what Chromium wrote, and nothing else";
    EXPECT_EQ(WaitForSingleObject(process.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the relay still runs";

    // The end of its input ends Chromium, then the relay, normally.
    inputWrite.Reset();
    ASSERT_EQ(WaitForSingleObject(process.Get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 99;
    ASSERT_TRUE(GetExitCodeProcess(process.Get(), &code));
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(std::filesystem::exists(pipeIn)) << "the FIFOs' names go once both sides hold them";
    EXPECT_FALSE(std::filesystem::exists(pipeOut));
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(bin), ignored);
}

}  // namespace
}  // namespace standin_test
