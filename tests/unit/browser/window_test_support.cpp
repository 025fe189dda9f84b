#include "window_test_support.h"

namespace host_test {
namespace {

constexpr int kMessageTextId = 65535;  // the Static control of a message box that holds its text

struct Search {
    DWORD process;
    HWND found;
};

BOOL CALLBACK FindBox(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t cls[16] = {};
    GetClassNameW(window, cls, 16);
    if (process == search->process && std::wstring(cls) == L"#32770" && IsWindowVisible(window) &&
        GetDlgItem(window, kMessageTextId)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

std::wstring TextOf(HWND window) {
    wchar_t text[4096] = {};
    GetWindowTextW(window, text, 4096);
    return text;
}

}  // namespace

MessageBoxAnswerer::MessageBoxAnswerer() : thread_([this] { Watch(); }) {}

MessageBoxAnswerer::~MessageBoxAnswerer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void MessageBoxAnswerer::Watch() {
    const ULONGLONG end = GetTickCount64() + 20000;
    while (!stop_ && GetTickCount64() < end) {
        Search search{GetCurrentProcessId(), nullptr};
        EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
        if (search.found) {
            caption = TextOf(search.found);
            text = TextOf(GetDlgItem(search.found, kMessageTextId));
            owner = GetWindow(search.found, GW_OWNER);
            found_ = true;
            PostMessageW(search.found, WM_COMMAND, IDOK, 0);
            return;
        }
        Sleep(20);
    }
}

bool MessageBoxAnswerer::Answered() {
    if (thread_.joinable()) thread_.join();
    return found_;
}

int RecordedServices::splashCloses = 0;
int RecordedServices::printDialogs = 0;
WebView::WebViewHost* RecordedServices::printedHost = nullptr;

RecordedServices::RecordedServices() {
    splashCloses = 0;
    printDialogs = 0;
    printedHost = nullptr;
    Services.closeSplash = [] { ++splashCloses; };
    Services.showPrintDialog = [](WebView::WebViewHost& host) {
        ++printDialogs;
        printedHost = &host;
    };
}

RecordedServices::~RecordedServices() {
    Services = WindowServices{};
}

}  // namespace host_test
