#pragma once
// The fatal-error report: tears the browsers down through the pre-exit hook, puts the diagnostic code on the
// clipboard, shows a countdown window and a detached diagnostic window, then ends the process with code 0.
// May be raised on any thread; only one report runs per process.

#include <windows.h>

#include <atomic>
#include <string>

using PreExitHook = void (*)();

// Written on the UI thread, read by the report on any thread.
void SetPreExitHook(PreExitHook hook);
// Runs the hook at most once per process.
void RunPreExitHookOnce();

[[noreturn]] void ShowDiagnosticErrorAndExit(const std::wstring& caption, const std::wstring& englishText,
                                             const std::wstring& arabicText, const std::string& code);

// A thread that is to raise a report after a wait of its own announces it before it starts; withdrawn only when
// that thread could not be started. Defined apart (fatal_report_announcement.cpp), so code that only announces
// does not link the report itself.
void AnnounceFatalReport();
void WithdrawFatalReport();
bool FatalReportAnnounced();
// True once a report has been announced or has begun: the process is to end through that report.
bool FatalReportUnderWay();
// Never returns: keeps the calling thread's messages dispatched (the report may send it the teardown message) until
// the report ends the process.
[[noreturn]] void AwaitFatalReportExit();

// Set by the first report and never cleared, with the id of the thread that set it.
struct FatalReportGuardRecord {
    std::atomic<bool> taken{false};
    std::atomic<DWORD> threadId{0};
};
extern FatalReportGuardRecord FatalReportGuard;

// Returns to the first report only. A later report on the reporting thread ends the process at once; on any other
// thread it blocks for good without spinning, since the first report ends the process.
void EnterFatalReportGuard();

// The countdown's state lives on RunExitCountdownWindow's stack; the window procedure reaches it through
// CurrentExitCountdown, which only the reporting thread touches.
struct ExitCountdownState {
    std::wstring caption;
    std::wstring englishText;
    std::wstring arabicText;
    std::wstring code;
    int secondsLeft = 0;
    HWND window = nullptr;
    UINT_PTR timerId = 1001;
};
extern ExitCountdownState* CurrentExitCountdown;

// Returns when the countdown has ended or been closed, or after the fallback box when the window cannot be created.
void RunExitCountdownWindow(const std::wstring& caption, const std::wstring& englishText,
                            const std::wstring& arabicText, const std::wstring& code, int seconds);
LRESULT CALLBACK ExitCountdownWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PaintExitCountdown(HWND window, HDC dc, const ExitCountdownState& state);

// Starts the command line as a detached process that is not waited for; false when it cannot be started.
bool LaunchDetachedCommandLine(const std::wstring& commandLine);

[[noreturn]] void ExitApplication();
