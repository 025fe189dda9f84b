// splash_probe.exe [maxWidth maxHeight [againAfterMs [closeAfterMs]]] (-1: never): shows the program's splash
// (resource 102, linked in) as the start-up does and reports, one JSON line each on standard output:
//   {"event":"shown","hwnd":N,"rect":[l,t,r,b],"screen":[w,h]}   or {"event":"failed"} (exit 1)
//   {"event":"again","same":bool}                                 a second CreateSplashWindow after againAfterMs
//   {"event":"closed","afterMs":N}                                when the splash has gone; exit 0
// It pumps messages all the while, so the splash can be dragged; CloseSplash after closeAfterMs; gives up after 60 s
// (exit 2).

#include <windows.h>

#include <shellapi.h>

#include <string>

#include "app/win_handles.h"
#include "browser/splash_window.h"
#include "tests/helpers/helper_output.h"

namespace {

int Argument(wchar_t** argv, int count, int index, int fallback) {
    return index < count ? _wtoi(argv[index]) : fallback;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int count = 0;
    const UniqueLocalMemory args(::CommandLineToArgvW(::GetCommandLineW(), &count));
    auto** argv = static_cast<wchar_t**>(args.Get());
    const int maxWidth = Argument(argv, count, 1, 700);
    const int maxHeight = Argument(argv, count, 2, 450);
    const int againAfterMs = Argument(argv, count, 3, -1);
    const int closeAfterMs = Argument(argv, count, 4, -1);

    if (!StartGdiplus()) return 3;
    const ULONGLONG shownAt = ::GetTickCount64();
    HWND splash = CreateSplashWindow(nullptr, maxWidth, maxHeight);
    if (!splash) {
        helper::PrintLine("{\"event\":\"failed\"}");
        return 1;
    }
    RECT rect{};
    ::GetWindowRect(splash, &rect);
    helper::PrintLine("{\"event\":\"shown\",\"hwnd\":" + std::to_string(reinterpret_cast<UINT_PTR>(splash)) +
                      ",\"rect\":[" + std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
                      std::to_string(rect.right) + "," + std::to_string(rect.bottom) + "],\"screen\":[" +
                      std::to_string(::GetSystemMetrics(SM_CXSCREEN)) + "," +
                      std::to_string(::GetSystemMetrics(SM_CYSCREEN)) + "]}");

    bool askedAgain = false;
    while (SplashWindow) {
        const ULONGLONG elapsed = ::GetTickCount64() - shownAt;
        if (elapsed > 60000) return 2;
        if (againAfterMs >= 0 && !askedAgain && elapsed >= static_cast<ULONGLONG>(againAfterMs)) {
            askedAgain = true;
            const bool same = CreateSplashWindow(nullptr, maxWidth, maxHeight) == splash;
            helper::PrintLine(std::string("{\"event\":\"again\",\"same\":") + (same ? "true" : "false") + "}");
        }
        if (closeAfterMs >= 0 && elapsed >= static_cast<ULONGLONG>(closeAfterMs)) CloseSplash();
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    helper::PrintLine("{\"event\":\"closed\",\"afterMs\":" + std::to_string(::GetTickCount64() - shownAt) + "}");
    ShutdownGdiplus();
    return 0;
}
