// Test helper: the player's host in a window running the program's message loop, on a page that requests resources
// of a pinned host. When that host fails the cached pin check, the pin-failure report must tear the browser down
// through the teardown message and end the process with code 0; this program only logs what it sees meanwhile.
//
// Usage: pin_failure_exit <pin host pattern> <pin> <page address> <log file>
// Log lines (UTF-8): "ready"; "teardown-message <sent-by-another-thread|from-this-thread>"; "teardown-done
// host=<gone|present> browser=<ended|running>"; "report-window <class>" for each window another thread of this process
// shows; "loop-ended" (never expected).

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <set>
#include <string>

#include "app/fatal_error_report.h"
#include "app/startup.h"
#include "app/text_utils.h"
#include "app/win_handles.h"
#include "browser/webview_host.h"
#include "browser/window_procs.h"
#include "platform/cert_pinning.h"

namespace {

constexpr UINT_PTR kScanTimer = 7;
constexpr wchar_t kWindowClass[] = L"PinFailureExitWindow";

FILE* logFile = nullptr;
UniqueKernelHandle browserProcess;
std::set<HWND> reportWindows;

void Log(const std::string& line) {
    if (!logFile) return;
    std::fputs((line + "\n").c_str(), logFile);
    std::fflush(logFile);
}

BOOL CALLBACK NoteReportWindow(HWND window, LPARAM) {
    DWORD processId = 0;
    const DWORD threadId = GetWindowThreadProcessId(window, &processId);
    if (processId == GetCurrentProcessId() && threadId != UiThreadId && IsWindowVisible(window) &&
        reportWindows.insert(window).second) {
        wchar_t className[128] = {};
        GetClassNameW(window, className, 128);
        Log("report-window " + WideToUtf8(className));
    }
    return TRUE;
}

LRESULT CALLBACK LoggingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kTeardownMessage) {
        // Handled on the UI thread, as every message of its window; what matters is who sent it.
        const bool sentByAnotherThread = (InSendMessageEx(nullptr) & (ISMEX_SEND | ISMEX_REPLIED)) != 0;
        Log(std::string("teardown-message ") + (sentByAnotherThread ? "sent-by-another-thread" : "from-this-thread"));
        const LRESULT result = PlayerWindowProc(window, message, wParam, lParam);
        const bool ended = browserProcess && WaitForSingleObject(browserProcess.Get(), 0) == WAIT_OBJECT_0;
        Log(std::string("teardown-done host=") + (PlayerHost ? "present" : "gone") +
            " browser=" + (ended ? "ended" : "running"));
        return result;
    }
    if (message == WM_TIMER && wParam == kScanTimer) {
        EnumWindows(NoteReportWindow, 0);
        return 0;
    }
    return PlayerWindowProc(window, message, wParam, lParam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 5) {
        std::fputs("usage: pin_failure_exit <pin host pattern> <pin> <page address> <log file>\n", stderr);
        return 2;
    }
    logFile = _wfopen(argv[4], L"w");

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    UiThreadId = GetCurrentThreadId();
    SetPreExitHook(RequestWebViewShutdown);
    SetPins({PinRule{argv[1], {WideToUtf8(argv[2])}}});

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = LoggingWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = kWindowClass;
    RegisterClassExW(&windowClass);
    HWND window = CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, L"pin failure exit", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  CW_USEDEFAULT, CW_USEDEFAULT, 1280, 720, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (!window) return 3;
    MainWindow = window;

    wchar_t folder[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, folder, MAX_PATH);
    std::wstring userData = folder;
    userData = userData.substr(0, userData.find_last_of(L"\\/")) + L"\\WebView2Data";

    PlayerHost = new WebView::WebViewHost();
    if (!PlayerHost->Initialize(window, userData, 1)) {
        Log("initialize-failed " + WideToUtf8(PlayerHost->statusText));
        return 3;
    }
    UINT32 browserId = 0;
    PlayerHost->webview->get_BrowserProcessId(&browserId);
    browserProcess.Reset(OpenProcess(SYNCHRONIZE, FALSE, browserId));
    Log("ready");

    SetTimer(window, kScanTimer, 20, nullptr);
    PlayerHost->Navigate(argv[3]);

    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    Log("loop-ended");
    DestroyWebViews();
    SetPreExitHook(nullptr);
    return 4;
}
