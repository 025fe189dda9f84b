#include "app/fatal_error_report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/win_handles.h"

namespace {

std::atomic<int> HookCalls{0};
void CountingHook() {
    HookCalls.fetch_add(1);
}

// What a second thread sees of the countdown window while RunExitCountdownWindow runs on the test thread.
struct SeenWindow {
    HWND window = nullptr;
    std::wstring title;
    RECT rect{};
    LONG_PTR style = 0;
    LONG_PTR exStyle = 0;
    LRESULT hitTest = 0;
};

HWND WaitForCountdownWindow(DWORD threadId) {
    for (int i = 0; i < 200; ++i) {
        HWND found = FindWindowW(L"KembraSecureExitCountdown", nullptr);
        if (found != nullptr && GetWindowThreadProcessId(found, nullptr) == threadId) return found;
        Sleep(10);
    }
    return nullptr;
}

SeenWindow Inspect(HWND window) {
    SeenWindow seen;
    seen.window = window;
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    seen.title = title;
    GetWindowRect(window, &seen.rect);
    seen.style = GetWindowLongPtrW(window, GWL_STYLE);
    seen.exStyle = GetWindowLongPtrW(window, GWL_EXSTYLE);
    DWORD_PTR hit = 0;
    SendMessageTimeoutW(window, WM_NCHITTEST, 0, MAKELPARAM(10, 10), SMTO_BLOCK, 2000, &hit);
    seen.hitTest = static_cast<LRESULT>(hit);
    return seen;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

COLORREF PixelAt(HDC dc, int x, int y) {
    return GetPixel(dc, x, y);
}

// Paints the countdown into a bitmap the size of the window's client area.
struct PaintedCountdown {
    UniqueMemoryDc dc;
    UniqueGdiObject bitmap;
    int width = 0;
    int height = 0;
};

void PaintOffscreen(const std::wstring& code, PaintedCountdown& out) {
    const int height = code.empty() ? 500 : 600;
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 700, height, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    RECT client{};
    GetClientRect(window, &client);
    out.width = client.right;
    out.height = client.bottom;
    HDC screen = GetDC(nullptr);
    out.dc.Reset(CreateCompatibleDC(screen));
    out.bitmap.Reset(CreateCompatibleBitmap(screen, out.width, out.height));
    ReleaseDC(nullptr, screen);
    SelectObject(out.dc.Get(), out.bitmap.Get());
    ExitCountdownState state{L"Link Error - خطأ في الرابط", L"English line", L"سطر عربي", code, 7, nullptr, 1001};
    PaintExitCountdown(window, out.dc.Get(), state);
    DestroyWindow(window);
}

bool ColumnHolds(HDC dc, int x, int fromY, int toY, COLORREF colour) {
    for (int y = fromY; y < toY; ++y) {
        if (PixelAt(dc, x, y) == colour) return true;
    }
    return false;
}

}  // namespace

// The once-flag is process-wide, so this is the only test that may run the hook.
TEST(PreExitHook, RunsOnceEvenWhenThreadsRace) {
    SetPreExitHook(CountingHook);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back(RunPreExitHookOnce);
    for (auto& t : threads) t.join();
    RunPreExitHookOnce();
    EXPECT_EQ(HookCalls.load(), 1);
    SetPreExitHook(nullptr);
}

TEST(ExitCountdown, ShowsTheTopmostPopupAndEndsAfterItsSeconds) {
    const DWORD self = GetCurrentThreadId();
    SeenWindow seen;
    bool stillRunningAfterOneSecond = false;
    std::thread watcher([&] {
        HWND window = WaitForCountdownWindow(self);
        if (window == nullptr) return;
        seen = Inspect(window);
        Sleep(1000);
        stillRunningAfterOneSecond = IsWindow(window) != FALSE;
    });
    const auto start = std::chrono::steady_clock::now();
    RunExitCountdownWindow(L"Caption", L"English", L"عربي", L"CODE==", 2);
    const double elapsed = SecondsSince(start);
    watcher.join();

    ASSERT_NE(seen.window, nullptr);
    EXPECT_EQ(seen.title, L"Security Alert");
    EXPECT_EQ(seen.rect.right - seen.rect.left, 700);
    EXPECT_EQ(seen.rect.bottom - seen.rect.top, 600);
    EXPECT_EQ(seen.rect.left, (GetSystemMetrics(SM_CXSCREEN) - 700) / 2);
    EXPECT_EQ(seen.rect.top, (GetSystemMetrics(SM_CYSCREEN) - 600) / 2);
    EXPECT_EQ(seen.style & (WS_POPUP | WS_BORDER | WS_CAPTION), WS_POPUP | WS_BORDER);
    EXPECT_EQ(seen.exStyle & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW), WS_EX_TOPMOST | WS_EX_TOOLWINDOW);
    EXPECT_EQ(seen.hitTest, HTCAPTION);
    EXPECT_TRUE(stillRunningAfterOneSecond);
    EXPECT_GE(elapsed, 1.5);
    EXPECT_LT(elapsed, 6.0);  // Wine's X11 driver spends about 2 s destroying a visible window
    EXPECT_FALSE(IsWindow(seen.window));
    EXPECT_EQ(CurrentExitCountdown, nullptr);

    // No quit may be left behind: it would close the next message box at once.
    MSG message{};
    EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST(ExitCountdown, ClosingTheWindowEndsItEarly) {
    const DWORD self = GetCurrentThreadId();
    int height = 0;
    std::thread closer([&] {
        HWND window = WaitForCountdownWindow(self);
        if (window == nullptr) return;
        RECT rect{};
        GetWindowRect(window, &rect);
        height = rect.bottom - rect.top;
        PostMessageW(window, WM_CLOSE, 0, 0);
    });
    const auto start = std::chrono::steady_clock::now();
    RunExitCountdownWindow(L"Caption", L"English", L"عربي", L"", 10);
    const double elapsed = SecondsSince(start);
    closer.join();
    EXPECT_EQ(height, 500);  // no code part
    EXPECT_LT(elapsed, 6.0);  // well before its 10 s
    EXPECT_EQ(CurrentExitCountdown, nullptr);
}

TEST(ExitCountdown, PaintsTheCodePartOnlyWithACode) {
    PaintedCountdown withCode;
    PaintedCountdown withoutCode;
    ASSERT_NO_FATAL_FAILURE(PaintOffscreen(L"U0FNUExFLUNPREU=", withCode));
    ASSERT_NO_FATAL_FAILURE(PaintOffscreen(L"", withoutCode));

    const COLORREF background = RGB(0x1A, 0x1A, 0x2E);
    const COLORREF accent = RGB(0xE9, 0x45, 0x60);
    const COLORREF panel = RGB(0x0F, 0x34, 0x60);
    for (PaintedCountdown* painted : {&withCode, &withoutCode}) {
        HDC dc = painted->dc.Get();
        EXPECT_EQ(PixelAt(dc, 2, 2), background);
        EXPECT_EQ(PixelAt(dc, painted->width / 2, 137), accent);  // the separator
        EXPECT_EQ(PixelAt(dc, 39, 137), background);             // which starts at x = 40
        // The circle's fill in the middle column, below the texts.
        EXPECT_TRUE(ColumnHolds(dc, painted->width / 2 - 40, 180, painted->height, panel));
    }
    // The code box spans from x = 30: only the window with a code has panel colour that far left.
    EXPECT_TRUE(ColumnHolds(withCode.dc.Get(), 32, 180, withCode.height, panel));
    EXPECT_FALSE(ColumnHolds(withoutCode.dc.Get(), 32, 180, withoutCode.height, panel));
}

TEST(LaunchDetached, StartsAProgramFoundOnTheSearchPathAndReportsFailure) {
    EXPECT_TRUE(LaunchDetachedCommandLine(L"cmd.exe /c exit 0"));
    EXPECT_FALSE(LaunchDetachedCommandLine(L"no-such-program-7f3a \"about:<html></html>\""));
}

DWORD WINAPI SecondReporter(void*) {
    EnterFatalReportGuard();
    ExitProcess(3);  // never reached while the first report runs
}

ULONGLONG ProcessorTime(HANDLE thread) {
    FILETIME created{}, exited{}, kernel{}, user{};
    GetThreadTimes(thread, &created, &exited, &kernel, &user);
    const auto ticks = [](const FILETIME& t) {
        return static_cast<ULONGLONG>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
    };
    return ticks(kernel) + ticks(user);
}

// Runs in the death test's child process; the exit code tells which check failed.
void GuardScenario() {
    EnterFatalReportGuard();
    UniqueKernelHandle other(CreateThread(nullptr, 0, SecondReporter, nullptr, 0, nullptr));
    Sleep(500);
    if (WaitForSingleObject(other.Get(), 0) != WAIT_TIMEOUT) ExitProcess(4);
    if (ProcessorTime(other.Get()) > 1000000) ExitProcess(5);  // over 100 ms of processor time: it spins
    EnterFatalReportGuard();
    ExitProcess(6);
}

// The first report passes, a report on another thread blocks without using the processor, and a second report on
// the reporting thread ends the process with code 0 at once.
TEST(FatalReportGuardDeathTest, AdmitsOneReportBlocksOthersAndEndsOnReentry) {
    EXPECT_EXIT(GuardScenario(), testing::ExitedWithCode(0), "");
}

namespace {

constexpr UINT kSentProbe = WM_APP + 1;
constexpr UINT kPostedProbe = WM_APP + 2;
std::atomic<bool> PostedProbeSeen{false};

LRESULT CALLBACK ProbeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kSentProbe) return 42;
    if (message == kPostedProbe) PostedProbeSeen = true;
    return DefWindowProcW(window, message, wParam, lParam);
}

struct AwaitProbe {
    HWND window;
    HANDLE waitingThread;
};

// Plays the report's thread: its hook sends to the waiting thread, then it ends the process.
DWORD WINAPI ReportThread(void* parameter) {
    const AwaitProbe& probe = *static_cast<AwaitProbe*>(parameter);
    PostMessageW(probe.window, WM_QUIT, 0, 0);  // a quit left over must not end the wait
    PostThreadMessageW(GetWindowThreadProcessId(probe.window, nullptr), WM_QUIT, 0, 0);
    PostMessageW(probe.window, kPostedProbe, 0, 0);
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(probe.window, kSentProbe, 0, 0, SMTO_BLOCK, 3000, &answer) || answer != 42)
        ExitProcess(3);
    for (int i = 0; i < 300 && !PostedProbeSeen; ++i) Sleep(10);
    if (!PostedProbeSeen) ExitProcess(4);
    const ULONGLONG before = ProcessorTime(probe.waitingThread);
    Sleep(500);
    if (ProcessorTime(probe.waitingThread) - before > 1000000) ExitProcess(5);  // over 100 ms in 500 ms: it spins
    ExitProcess(0);
}

void AwaitScenario() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = ProbeWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"OrvelAwaitProbe";
    RegisterClassW(&windowClass);
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    static AwaitProbe probe{CreateWindowW(L"OrvelAwaitProbe", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          windowClass.hInstance, nullptr),
                            self};
    if (!probe.window) ExitProcess(2);
    CloseHandle(CreateThread(nullptr, 0, ReportThread, &probe, 0, nullptr));
    AwaitFatalReportExit();
}

}  // namespace

// The shutdown's wait for a report that has begun: it answers sent and posted messages, outlasts a quit, never spins
// and ends only with the process.
TEST(FatalReportDeathTest, AwaitingTheReportKeepsDispatchingUntilItEndsTheProcess) {
    EXPECT_EXIT(AwaitScenario(), testing::ExitedWithCode(0), "");
}
