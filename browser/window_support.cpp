#include "browser/window_support.h"

#include <shlobj.h>

#include "app/app_config.h"
#include "browser/webview_host.h"
#include "resources/resource_ids.h"

WindowServices Services;

namespace {

constexpr UINT kFailureBoxFlags = MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST;
constexpr UINT kNoMoveNoSize = SWP_NOSIZE | SWP_NOMOVE;

}  // namespace

std::wstring BuildUserDataFolder(const std::wstring& displayName) {
    wchar_t localAppData[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, localAppData);
    const std::wstring parent = std::wstring(localAppData) + L"\\" + displayName;
    // An existing folder is the normal case.
    CreateDirectoryW(parent.c_str(), nullptr);
    return parent + L"\\WebView2Data";
}

HWND CreateAppWindow(HINSTANCE instance, const wchar_t* className, WNDPROC windowProc, int width, int height) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_APP_ICON));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = className;
    RegisterClassExW(&windowClass);

    const AppConfig* config = GetAppConfig();
    const std::wstring title = config->displayName + L" V " + config->version;
    // Shown by WS_VISIBLE alone; the show command handed to the program is not used.
    return CreateWindowExW(WS_EX_APPWINDOW, className, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                           CW_USEDEFAULT, CW_USEDEFAULT, width, height, nullptr, nullptr, instance, nullptr);
}

void BringWindowToFront(HWND window) {
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    // Topmost for a moment: above other programs' windows, which SetForegroundWindow alone may not manage.
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, kNoMoveNoSize);
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, kNoMoveNoSize);
    UpdateWindow(window);
}

void ShowWebViewFailureBox(HWND window, const WebView::WebViewHost& host) {
    const std::wstring text = L"Failed to initialize WebView2.\n\n" + host.statusText;
    MessageBoxW(window, text.c_str(), L"WebView2 Error", kFailureBoxFlags);
}

void CloseSplashIfAny() {
    if (Services.closeSplash) Services.closeSplash();
}

void ShowPrintDialogFor(WebView::WebViewHost* host) {
    if (host && Services.showPrintDialog) Services.showPrintDialog(*host);
}
