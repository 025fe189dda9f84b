// Test helper: the browser host in a window of its own, on one page, logging what the host sees of it. Used by the
// system tests of the Chromium backend of the stand-in runtime (tests/system/test_chromium_backend.py).
//
// Usage: webview_page <page address> <log file> [<script file>]
// The script file's text (UTF-8) is added to run at the creation of every document, before the first navigation.
// The host cancels every navigation whose address holds "cancel-me"; a page message "ping" is answered with the JSON
// message {"reply":"pong"}, "ping-string" with the string message "pong"; "print" prints the page to the printer
// "Test Printer" through ICoreWebView2_16::Print; "back" and "reload" call the host's GoBack and Reload; "title"
// runs ExecuteScript("document.title").
// Log lines (UTF-8): "ready"; "starting <address>" ("cancelled <address>" when cancelled); "completed <0|1> <web
// error status>"; "message <text or JSON>"; "printed <HRESULT> <status>"; "script <HRESULT> <JSON>"; "closed" when
// the message loop ends after the window closed.

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/startup.h"
#include "app/win_handles.h"
#include "webview2/support/webview2_callback.h"
#include "app/text_utils.h"
#include "browser/webview_host.h"
#include "browser/window_procs.h"

namespace {

constexpr wchar_t kWindowClass[] = L"WebViewPageWindow";
FILE* logFile = nullptr;

void Log(const std::string& line) {
    if (!logFile) return;
    std::fputs((line + "\n").c_str(), logFile);
    std::fflush(logFile);
}

std::wstring ReadScript(const wchar_t* path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return Utf8ToWide(text.str());
}

void Print(WebView::WebViewHost& host) {
    auto view16 = host.webview.As<ICoreWebView2_16>();
    auto environment6 = host.environment.As<ICoreWebView2Environment6>();
    ComPtr<ICoreWebView2PrintSettings> settings;
    if (!view16 || !environment6 || FAILED(environment6->CreatePrintSettings(settings.Put()))) {
        Log("printed unavailable");
        return;
    }
    if (auto settings2 = settings.As<ICoreWebView2PrintSettings2>()) settings2->put_PrinterName(L"Test Printer");
    auto done = webview2::Callback<ICoreWebView2PrintCompletedHandler>([](HRESULT hr, COREWEBVIEW2_PRINT_STATUS state) {
        char line[64];
        std::snprintf(line, sizeof line, "printed 0x%08lX %d", static_cast<unsigned long>(hr), static_cast<int>(state));
        Log(line);
        return S_OK;
    });
    const HRESULT hr = view16->Print(settings.Get(), done.Get());
    if (FAILED(hr)) Log("printed call-failed");
}

void Wire(WebView::WebViewHost& host) {
    host.onNavigationStarting = [](const std::wstring& uri, bool& cancel) {
        cancel = uri.find(L"cancel-me") != std::wstring::npos;
        Log((cancel ? "cancelled " : "starting ") + WideToUtf8(uri));
    };
    host.onNavigationCompleted = [](bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
        Log("completed " + std::to_string(success ? 1 : 0) + " " + std::to_string(static_cast<int>(status)));
    };
    host.onWebMessageReceived = [&host](const std::wstring& message) {
        Log("message " + WideToUtf8(message));
        if (!host.webview) return;
        if (message == L"ping") host.webview->PostWebMessageAsJson(L"{\"reply\":\"pong\"}");
        if (message == L"ping-string") host.webview->PostWebMessageAsString(L"pong");
        if (message == L"print") Print(host);
        if (message == L"back") host.GoBack();
        if (message == L"reload") host.Reload();
        if (message == L"title") {
            auto done = webview2::Callback<ICoreWebView2ExecuteScriptCompletedHandler>([](HRESULT hr, LPCWSTR json) {
                char code[16];
                std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
                Log(std::string("script ") + code + " " + WideToUtf8(json ? json : L""));
                return S_OK;
            });
            host.webview->ExecuteScript(L"document.title", done.Get());
        }
    };
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fputs("usage: webview_page <page address> <log file> [<script file>]\n", stderr);
        return 2;
    }
    logFile = _wfopen(argv[2], L"w");

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    UiThreadId = GetCurrentThreadId();

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = PlayerWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = kWindowClass;
    RegisterClassExW(&windowClass);
    HWND window = CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, L"webview page", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  0, 0, 800, 600, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window) return 3;
    MainWindow = window;

    wchar_t folder[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, folder, MAX_PATH);
    std::wstring userData = folder;
    userData = userData.substr(0, userData.find_last_of(L"\\/")) + L"\\WebView2Data";

    PlayerHost = new WebView::WebViewHost();
    Wire(*PlayerHost);
    if (!PlayerHost->Initialize(window, userData, 1)) {
        Log("initialize-failed " + WideToUtf8(PlayerHost->statusText));
        return 3;
    }
    if (argc > 3) PlayerHost->AddScriptOnDocumentCreated(ReadScript(argv[3]));
    Log("ready");
    PlayerHost->Navigate(argv[1]);

    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    Log("closed");
    return 0;
}
