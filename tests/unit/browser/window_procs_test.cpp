// The window procedures over the two hosts, DestroyWebViews and RequestWebViewShutdown.
#include "browser/window_procs.h"

#include <atomic>
#include <string>
#include <thread>

#include "host_fixture.h"

namespace host_test {
namespace {

using nlohmann::json;

json LastOf(const std::vector<json>& lines) {
    return lines.empty() ? json() : lines.back();
}

class WindowProcs : public HostTest {
protected:
    // A ready host owned by the global of the procedure under test.
    WebView::WebViewHost* ReadyGlobalHost(WebView::WebViewHost*& global) {
        global = new WebView::WebViewHost();
        EXPECT_TRUE(global->Initialize(parent_, userData_, 1)) << Utf8(global->statusText);
        return global;
    }
    size_t Count(const std::string& event) const { return TraceOf(event).size(); }
};

TEST_F(WindowProcs, SizeMinimiseAndRestoreDriveTheController) {
    windowProc_ = PlayerWindowProc;
    ReadyGlobalHost(PlayerHost);

    SendMessageW(parent_, WM_SIZE, SIZE_MINIMIZED, 0);
    EXPECT_EQ(LastOf(TraceOf("visible"))["value"], false);

    const size_t boundsBefore = Count("bounds");
    EXPECT_EQ(SendMessageW(parent_, WM_SIZE, SIZE_RESTORED, MAKELPARAM(640, 400)), 0);
    const auto bounds = TraceOf("bounds");
    ASSERT_GE(bounds.size(), boundsBefore + 1);
    EXPECT_EQ(bounds[boundsBefore],
              json({{"event", "bounds"}, {"left", 0}, {"top", 0}, {"right", 640}, {"bottom", 400}}));
    EXPECT_EQ(LastOf(TraceOf("visible"))["value"], true) << "RefreshBounds shows the browser again";

    // A zero size keeps the bounds; RefreshBounds re-applies the ones in force and still shows the browser.
    SendMessageW(parent_, WM_SIZE, SIZE_MINIMIZED, 0);
    SendMessageW(parent_, WM_SIZE, SIZE_RESTORED, MAKELPARAM(0, 0));
    const auto later = TraceOf("bounds");
    for (size_t i = boundsBefore + 1; i < later.size(); ++i) {
        EXPECT_EQ(later[i]["right"], 640);
        EXPECT_EQ(later[i]["bottom"], 400);
    }
    EXPECT_EQ(LastOf(TraceOf("visible"))["value"], true);
}

TEST_F(WindowProcs, MovesActivationAndPowerEvents) {
    windowProc_ = PlayerWindowProc;
    ReadyGlobalHost(PlayerHost);

    size_t notified = Count("notifyParentWindowPositionChanged");
    SendMessageW(parent_, WM_MOVE, 0, MAKELPARAM(10, 10));
    EXPECT_EQ(Count("notifyParentWindowPositionChanged"), ++notified);
    RECT moving{0, 0, 100, 100};
    SendMessageW(parent_, WM_MOVING, 0, reinterpret_cast<LPARAM>(&moving));
    EXPECT_EQ(Count("notifyParentWindowPositionChanged"), ++notified);

    SendMessageW(parent_, WM_ACTIVATEAPP, FALSE, 0);
    EXPECT_EQ(Count("notifyParentWindowPositionChanged"), notified) << "deactivation does nothing";
    SendMessageW(parent_, WM_ACTIVATEAPP, TRUE, 0);
    EXPECT_EQ(Count("notifyParentWindowPositionChanged"), ++notified) << "activation refreshes the bounds";

    EXPECT_EQ(SendMessageW(parent_, WM_POWERBROADCAST, PBT_APMSUSPEND, 0), TRUE);
    EXPECT_EQ(LastOf(TraceOf("visible"))["value"], false);
    for (WPARAM resume : {WPARAM{PBT_APMRESUMEAUTOMATIC}, WPARAM{PBT_APMRESUMESUSPEND}}) {
        SendMessageW(parent_, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
        EXPECT_EQ(SendMessageW(parent_, WM_POWERBROADCAST, resume, 0), TRUE);
        EXPECT_EQ(LastOf(TraceOf("visible"))["value"], true);
    }
    const size_t visible = Count("visible");
    EXPECT_EQ(SendMessageW(parent_, WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, 0),
              DefWindowProcW(parent_, WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, 0));
    EXPECT_EQ(Count("visible"), visible);
}

TEST_F(WindowProcs, WhileMinimisedResumeAndActivationLeaveTheBrowserHidden) {
    windowProc_ = PlayerWindowProc;
    ReadyGlobalHost(PlayerHost);
    ShowWindow(parent_, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(parent_));
    const size_t visible = Count("visible");
    const size_t notified = Count("notifyParentWindowPositionChanged");
    SendMessageW(parent_, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    SendMessageW(parent_, WM_ACTIVATEAPP, TRUE, 0);
    EXPECT_EQ(Count("notifyParentWindowPositionChanged"), notified);
    // Minimising itself hid the browser; nothing showed it again.
    EXPECT_EQ(LastOf(TraceOf("visible"))["value"], false);
    const auto lines = TraceOf("visible");
    for (size_t i = visible; i < lines.size(); ++i) EXPECT_EQ(lines[i]["value"], false);
}

TEST_F(WindowProcs, WithoutAHostEveryMessageIsHarmless) {
    windowProc_ = PlayerWindowProc;
    SendMessageW(parent_, WM_SIZE, SIZE_RESTORED, MAKELPARAM(300, 200));
    SendMessageW(parent_, WM_SIZE, SIZE_MINIMIZED, 0);
    SendMessageW(parent_, WM_MOVE, 0, 0);
    SendMessageW(parent_, WM_ACTIVATEAPP, TRUE, 0);
    EXPECT_EQ(SendMessageW(parent_, WM_POWERBROADCAST, PBT_APMSUSPEND, 0), TRUE);
    EXPECT_EQ(SendMessageW(parent_, kTeardownMessage, 0, 0), 0);
    InvalidateRect(parent_, nullptr, TRUE);
    UpdateWindow(parent_);
    EXPECT_TRUE(Trace().empty());
}

TEST_F(WindowProcs, EachProcedureWorksOnItsOwnHost) {
    windowProc_ = InitWindowProc;
    ReadyGlobalHost(InitScreenHost);
    PlayerHost = nullptr;
    const size_t boundsBefore = Count("bounds");
    SendMessageW(parent_, WM_SIZE, SIZE_RESTORED, MAKELPARAM(500, 300));
    EXPECT_GT(Count("bounds"), boundsBefore);

    // The player's procedure on the same window finds no player host.
    const size_t afterInit = Count("bounds");
    PlayerWindowProc(parent_, WM_SIZE, SIZE_RESTORED, MAKELPARAM(200, 100));
    EXPECT_EQ(Count("bounds"), afterInit);
}

TEST_F(WindowProcs, TheTeardownMessageDestroysTheBrowsersAndKeepsTheWindow) {
    windowProc_ = PlayerWindowProc;
    ReadyGlobalHost(PlayerHost);
    EXPECT_EQ(SendMessageW(parent_, kTeardownMessage, 0, 0), 0);
    EXPECT_EQ(PlayerHost, nullptr);
    EXPECT_EQ(Count("close"), 1u);
    EXPECT_TRUE(IsWindow(parent_));
    MSG quit{};
    EXPECT_FALSE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(WindowProcs, DestroyingTheWindowTearsDownClearsMainWindowAndQuitsWithZero) {
    windowProc_ = PlayerWindowProc;
    ReadyGlobalHost(PlayerHost);
    MainWindow = parent_;
    DestroyWindow(parent_);
    EXPECT_EQ(PlayerHost, nullptr);
    EXPECT_EQ(MainWindow.load(), nullptr);
    EXPECT_EQ(Count("close"), 1u);
    MSG quit{};
    ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(quit.wParam, 0u);
    DestroyWebViews();  // a second teardown finds nothing
    EXPECT_EQ(Count("close"), 1u);
}

TEST_F(WindowProcs, DestroyingAnotherWindowLeavesMainWindowAlone) {
    windowProc_ = PlayerWindowProc;
    HWND other = CreateWindowExW(0, L"STATIC", L"main", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    MainWindow = other;
    DestroyWindow(parent_);
    EXPECT_EQ(MainWindow.load(), other);
    DestroyWindow(other);
}

TEST_F(WindowProcs, DestroyWebViewsClosesThePlayerFirstThenTheInitScreen) {
    WebView::WebViewHost* init = ReadyGlobalHost(InitScreenHost);
    WebView::WebViewHost* player = ReadyGlobalHost(PlayerHost);
    UINT32 initId = 0, playerId = 0;
    init->webview->get_BrowserProcessId(&initId);
    player->webview->get_BrowserProcessId(&playerId);
    UniqueKernelHandle initProcess(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, initId));
    UniqueKernelHandle playerProcess(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, playerId));
    ASSERT_TRUE(initProcess && playerProcess);

    DestroyWebViews();
    EXPECT_EQ(PlayerHost, nullptr);
    EXPECT_EQ(InitScreenHost, nullptr);
    EXPECT_EQ(Count("close"), 2u);
    // Each close waits for its browser process, so the player's ended before the init screen's was closed.
    ASSERT_EQ(WaitForSingleObject(playerProcess.Get(), 0), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(initProcess.Get(), 0), WAIT_OBJECT_0);
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(playerProcess.Get(), &created, &exited, &kernel, &user);
    const ULONGLONG playerEnd = (ULONGLONG{exited.dwHighDateTime} << 32) | exited.dwLowDateTime;
    GetProcessTimes(initProcess.Get(), &created, &exited, &kernel, &user);
    const ULONGLONG initEnd = (ULONGLONG{exited.dwHighDateTime} << 32) | exited.dwLowDateTime;
    EXPECT_LT(playerEnd, initEnd);
}

TEST_F(WindowProcs, ShutdownOnTheUiThreadTearsDownAtOnceWithoutAWindow) {
    ReadyGlobalHost(PlayerHost);
    MainWindow = nullptr;
    RequestWebViewShutdown();
    EXPECT_EQ(PlayerHost, nullptr);
    EXPECT_EQ(Count("close"), 1u);
}

TEST_F(WindowProcs, ShutdownFromAnotherThreadSendsTheTeardownToTheWindow) {
    windowProc_ = PlayerWindowProc;
    ReadyGlobalHost(PlayerHost);
    MainWindow = parent_;
    std::atomic<bool> returned{false};
    std::atomic<bool> hostGoneBeforeReturn{false};
    std::thread worker([&] {
        RequestWebViewShutdown();
        hostGoneBeforeReturn = PlayerHost == nullptr;  // the UI thread finished the teardown before the send returned
        returned = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return returned.load(); }, 10000));
    worker.join();
    EXPECT_TRUE(hostGoneBeforeReturn);
    EXPECT_EQ(Count("close"), 1u);
    EXPECT_TRUE(IsWindow(parent_)) << "the hook neither closes the window";
    MSG quit{};
    EXPECT_FALSE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "nor ends the message loop";
}

TEST_F(WindowProcs, ShutdownFromAnotherThreadWithoutAWindowReturnsAtOnce) {
    ReadyGlobalHost(PlayerHost);
    HWND gone = CreateWindowExW(0, L"STATIC", L"gone", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    DestroyWindow(gone);
    for (HWND window : {HWND{nullptr}, gone}) {
        MainWindow = window;
        ULONGLONG elapsed = 0;
        std::thread worker([&] {
            const ULONGLONG start = GetTickCount64();
            RequestWebViewShutdown();
            elapsed = GetTickCount64() - start;
        });
        worker.join();  // no pumping here: a send to this thread would hang for its 7 s time-out
        EXPECT_LT(elapsed, 1000u);
        EXPECT_NE(PlayerHost, nullptr);
    }
    EXPECT_EQ(Count("close"), 0u);
}

}  // namespace
}  // namespace host_test
