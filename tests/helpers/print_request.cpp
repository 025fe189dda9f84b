// Test helper: printing as the program's windows drive it (tests/system/test_printing.py).
//   print_request list           the printer list the dialog would show, as one JSON line:
//                                [{"name": ..., "isDefault": ...}, ...]
//   print_request dialog         the printer dialog without owner; prints the chosen name as a JSON string (Wine on
//                                the test display draws no owned pop-up, message boxes included: screenshots of the
//                                dialog need this one)
//   print_request no-browser     a host whose browser was never created gets a print request; prints "returned"
//   print_request page <address> [<go file>]
//                                the player's host in a window on that page (opened once the go file exists, when
//                                one is named); each "requestPrint" the page posts opens the printer dialog, as the
//                                windows' message handlers do. Prints "ready" once the host is up; runs until its
//                                window is closed. The stand-in's scenario and trace (ORVEL_WEBVIEW2_*) script the
//                                page and record the print and the printResult messages. With a go file the spooler
//                                is loaded before "ready", as an earlier print would have: Wine's spooler sets the
//                                user's default printer to CUPS's when it loads, so what a test changes while it
//                                waits must come after that.

#include <windows.h>

#include <string>

#include "app/spooler_library.h"
#include "app/startup.h"
#include "browser/printer_dialog.h"
#include "browser/webview_host.h"
#include "browser/window_procs.h"
#include "tests/helpers/helper_output.h"

namespace {

constexpr wchar_t kWindowClass[] = L"PrintRequestWindow";
constexpr UINT_PTR kGoTimer = 5;
std::wstring pageAddress;
std::wstring goFile;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && wParam == kGoTimer) {
        if (GetFileAttributesW(goFile.c_str()) != INVALID_FILE_ATTRIBUTES) {
            KillTimer(window, kGoTimer);
            if (PlayerHost) PlayerHost->Navigate(pageAddress);
        }
        return 0;
    }
    return PlayerWindowProc(window, message, wParam, lParam);
}

int ListPrinters() {
    std::string json = "[";
    for (const PrinterEntry& printer : EnumeratePrinters()) {
        if (json.size() > 1) json += ",";
        json += "{\"name\":" + helper::JsonString(printer.name) +
                ",\"isDefault\":" + (printer.isDefault ? "true" : "false") + "}";
    }
    helper::PrintLine(json + "]");
    return 0;
}

int ShowPage() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = kWindowClass;
    RegisterClassExW(&windowClass);
    HWND window = CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, L"print request", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  40, 40, 900, 600, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window) return 3;
    MainWindow = window;

    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring userData = self;
    userData = userData.substr(0, userData.find_last_of(L"\\/")) + L"\\PrintRequestData";

    PlayerHost = new WebView::WebViewHost();
    PlayerHost->onWebMessageReceived = [](const std::wstring& message) {
        if (message == L"requestPrint" && PlayerHost) PlayerHost->ShowSystemPrintDialog();
    };
    if (!PlayerHost->Initialize(window, userData, 1)) return 4;
    if (!goFile.empty()) SharedSpooler();
    helper::PrintLine("ready");
    if (goFile.empty()) {
        PlayerHost->Navigate(pageAddress);
    } else {
        SetTimer(window, kGoTimer, 50, nullptr);
    }

    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    DestroyWebViews();
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    UiThreadId = GetCurrentThreadId();
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"list") return ListPrinters();
    if (mode == L"dialog") {
        helper::PrintLine(helper::JsonString(ShowPrinterSelectionDialog(nullptr)));
        return 0;
    }
    if (mode == L"no-browser") {
        WebView::WebViewHost host;
        host.ShowSystemPrintDialog();
        helper::PrintLine("returned");
        return 0;
    }
    if (mode == L"page" && argc > 2) {
        pageAddress = argv[2];
        if (argc > 3) goFile = argv[3];
        return ShowPage();
    }
    helper::PrintError("usage: print_request list | no-browser | page <address> [<go file>]");
    return 2;
}
