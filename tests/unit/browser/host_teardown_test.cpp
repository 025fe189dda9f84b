// CloseAndWaitForBrowserExit: one close per arming, a wait that ends with the browser process or after its time-out.
#include <string>

#include "host_fixture.h"

namespace host_test {
namespace {

using nlohmann::json;

struct Stopwatch {
    ULONGLONG start = GetTickCount64();
    ULONGLONG Elapsed() const { return GetTickCount64() - start; }
};

UINT32 BrowserProcessId(WebView::WebViewHost& host) {
    UINT32 id = 0;
    EXPECT_EQ(host.webview->get_BrowserProcessId(&id), S_OK);
    EXPECT_NE(id, 0u);
    return id;
}

bool ProcessRunning(UINT32 id) {
    UniqueKernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, id));
    return process && WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
}

using HostTeardown = HostTest;

TEST_F(HostTeardown, CloseEndsAsSoonAsTheBrowserProcessHasExited) {
    struct Case {
        const char* what;
        json scenario;
        bool exitEvent;
    };
    const Case cases[] = {
        {"with the exit event", json::object(), true},
        {"without ICoreWebView2Environment5: the process handle alone", {{"absent", {"ICoreWebView2Environment5"}}},
         false},
        {"the registration failed", {{"failures", {{"add_BrowserProcessExited", "0x80004005"}}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseScenario(c.scenario);
        WebView::WebViewHost host;
        ASSERT_TRUE(host.Initialize(parent_, userData_, 1)) << Utf8(host.statusText);
        EXPECT_EQ(host.exitHandlerRegistered, c.exitEvent);
        const UINT32 id = BrowserProcessId(host);
        const size_t unregisteredBefore = TraceOf("unregister").size();

        Stopwatch watch;
        host.CloseAndWaitForBrowserExit(5000);
        EXPECT_LT(watch.Elapsed(), 3000u);
        EXPECT_FALSE(ProcessRunning(id));
        EXPECT_TRUE(host.closed);
        EXPECT_FALSE(host.exitHandlerRegistered);
        EXPECT_FALSE(host.environment || host.controller || host.webview);
        EXPECT_EQ(TraceOf("unregister").size(), unregisteredBefore + (c.exitEvent ? 1 : 0));
    }
}

TEST_F(HostTeardown, TheExitNotificationSignalsTheExitEvent) {
    UseScenario({{"pages", {{{"match", "https://page.test/"}, {"actions", {{{"do", "kill"}}}}}}}});
    WebView::WebViewHost& host = ReadyHost();
    ASSERT_EQ(WaitForSingleObject(host.browserExitEvent.Get(), 0), WAIT_TIMEOUT);
    host.Navigate(L"https://page.test/");
    EXPECT_TRUE(PumpUntil([&] { return WaitForSingleObject(host.browserExitEvent.Get(), 0) == WAIT_OBJECT_0; }));
}

// Without the browser's process id there is no process handle to wait for: the exit notification alone ends the
// wait, when the browser has gone (2 s after its close here), neither at once nor at the time-out.
TEST_F(HostTeardown, TheExitNotificationAloneEndsTheWait) {
    UseScenario({{"browser", {{"exitDelayMs", 2000}}}, {"failures", {{"get_BrowserProcessId", "0x80004005"}}}});
    WebView::WebViewHost& host = ReadyHost();
    ASSERT_TRUE(host.exitHandlerRegistered);
    Stopwatch watch;
    host.CloseAndWaitForBrowserExit(5000);
    const ULONGLONG elapsed = watch.Elapsed();
    EXPECT_GE(elapsed, 1800u);
    EXPECT_LT(elapsed, 4500u);
    EXPECT_EQ(WaitForSingleObject(host.browserExitEvent.Get(), 0), WAIT_OBJECT_0);
}

TEST_F(HostTeardown, ABrowserThatOutlivesTheTimeOutIsNotWaitedForLonger) {
    UseScenario({{"browser", {{"exitDelayMs", 8000}}}});
    WebView::WebViewHost& host = ReadyHost();
    const UINT32 id = BrowserProcessId(host);
    Stopwatch watch;
    host.CloseAndWaitForBrowserExit(5000);
    const ULONGLONG elapsed = watch.Elapsed();
    EXPECT_GE(elapsed, 4900u);
    EXPECT_LT(elapsed, 7000u);
    EXPECT_TRUE(ProcessRunning(id)) << "still lingering: the wait gave up, it was not ended early";
    EXPECT_FALSE(host.environment || host.controller || host.webview);
    EXPECT_TRUE(PumpUntil([&] { return !ProcessRunning(id); }, 8000));
}

TEST_F(HostTeardown, ASecondCloseOrATimeOutOfZeroDoesNotWait) {
    UseScenario({{"browser", {{"exitDelayMs", 3000}}}});
    WebView::WebViewHost& host = ReadyHost();
    Stopwatch watch;
    host.CloseAndWaitForBrowserExit(0);
    EXPECT_LT(watch.Elapsed(), 1000u);
    EXPECT_EQ(TraceOf("close").size(), 1u);
    EXPECT_FALSE(host.webview);

    host.CloseAndWaitForBrowserExit(5000);
    EXPECT_LT(watch.Elapsed(), 1000u);
    EXPECT_EQ(TraceOf("close").size(), 1u);
}

TEST_F(HostTeardown, AHostThatNeverCreatedABrowserClosesAtOnce) {
    Stopwatch watch;
    {
        WebView::WebViewHost host;
        host.CloseAndWaitForBrowserExit(5000);
        EXPECT_TRUE(host.closed);
    }  // and its destructor closes again
    EXPECT_LT(watch.Elapsed(), 500u);
    EXPECT_TRUE(Trace().empty());
}

TEST_F(HostTeardown, TheDestructorClosesAReadyBrowser) {
    ReadyHost();
    const UINT32 id = BrowserProcessId(*host_);
    host_.reset();
    EXPECT_EQ(TraceOf("close").size(), 1u);
    EXPECT_FALSE(ProcessRunning(id));
}

}  // namespace
}  // namespace host_test
