#include "app/startup.h"

#include <objbase.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "app/content_link.h"
#include "app/diagnostic_code.h"
#include "app/fatal_error_report.h"
#include "app/instance_lock.h"
#include "app/startup_rules.h"
#include "app/system_integration.h"
#include "app/text_utils.h"
#include "app/win_handles.h"
#include "browser/init_screen.h"
#include "browser/player_window.h"
#include "browser/runtime_check.h"
#include "browser/splash_window.h"
#include "browser/webview_host.h"
#include "browser/window_procs.h"
#include "browser/window_support.h"
#include "edition_settings.h"
#include "platform/cert_pinning.h"
#include "platform/server_pins.h"
#include "resources/resource_ids.h"
#include "updater/update_offer.h"

namespace {

constexpr wchar_t kSchemeName[] = L"orvel-quint";
constexpr wchar_t kSchemeDescription[] = L"Kembra Desktop Player";
constexpr wchar_t kPlayerWindowClass[] = L"MR Orvel QuintWindow";
constexpr wchar_t kDefaultDownloadPath[] = L"/desktop/orvel-quint/orvel-quint.exe";

constexpr wchar_t kAlreadyRunningText[] = L"The application is already running.\n\nالبرنامج يعمل بالفعل.";
constexpr wchar_t kUnsupportedOsText[] =
    L"This application requires Windows 10 or later.\nهذا التطبيق يتطلب ويندوز 10 أو أحدث.";
constexpr wchar_t kUnsupportedOsCaption[] = L"Unsupported OS";
constexpr wchar_t kServerErrorCaption[] = L"MR Orvel Quint - خطأ";
constexpr wchar_t kWindowCreationText[] = L"Failed to create the application window.";
constexpr wchar_t kWindowCreationCaption[] = L"MR Orvel Quint - Startup Error";

constexpr wchar_t kLinkErrorCaption[] = L"Link Error - خطأ في الرابط";
constexpr wchar_t kLinkErrorEnglish[] =
    L"Failed to process the content link.\nIf the problem persists, send the diagnostic code below to support.";
constexpr wchar_t kLinkErrorArabic[] =
    L"فشل في معالجة رابط المحتوى.\nإذا استمرت المشكلة، يرجى إرسال الكود التشخيصي أدناه للدعم الفني.";

constexpr UINT kInformationBox = MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND | MB_TOPMOST;
constexpr UINT kErrorBox = MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST;
constexpr UINT kServerErrorBox = MB_OK | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST | MB_RIGHT | MB_RTLREADING;

// Offered when an update answer names no download of its own.
std::wstring DefaultDownloadUrl() {
    return std::wstring(L"https://") + edition::kPlatformFileHost + kDefaultDownloadPath;
}

// Dispatches what is queued now, so a window paints before the long synchronous steps that follow.
void DrainQueue() {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// The first argument after the program's name, or the whole command line when only that holds the link.
std::wstring ReadLink(const std::wstring& commandLine) {
    int count = 0;
    UniqueLocalMemory argv(CommandLineToArgvW(GetCommandLineW(), &count));
    std::vector<std::wstring> args;
    if (auto* list = static_cast<LPWSTR*>(argv.Get())) args.assign(list, list + count);
    return SelectLink(args, commandLine);
}

// Before any failure can raise a report: built-in pins first, the server's list on top. Neither may stop the start.
void InstallPins() {
    try {
        SetPins(BuildDefaultPins());
        FetchServerPins();
    } catch (...) {
    }
}

// Returns the exit code of a start-up that ends here, or nothing when the message loop is to run.
std::optional<int> StartPlayer(HINSTANCE instance, const std::wstring& link) {
    HWND window = CreateAppWindow(instance, kPlayerWindowClass, PlayerWindowProc, 1280, 720);
    if (window != nullptr) {
        UpdateWindow(window);
        DrainQueue();
    }

    std::string errorCode;
    if (!ParseSchemeArgs(link, errorCode)) {
        if (const std::optional<std::string> serverText = ServerErrorText(errorCode)) {
            MessageBoxW(nullptr, Utf8ToWide(*serverText).c_str(), kServerErrorCaption, kServerErrorBox);
            return 1;
        }
        ShowDiagnosticErrorAndExit(kLinkErrorCaption, kLinkErrorEnglish, kLinkErrorArabic,
                                   BuildErrorDiagnosticCode(errorCode));
    }

    // The tenant may ship its own build: asked again, now of the tenant's domain taken from the link.
    if (UpdateCheckEndsProgram(GetAppConfig()->homeUrl, DefaultDownloadUrl())) return 0;

    // A null window fails here without a message of its own; otherwise the box has been shown.
    if (!CreatePlayerWindow(instance, window)) return 1;
    return std::nullopt;
}

// The splash is optional: no GDI+, no picture or an exception all mean no splash and the start goes on.
void ShowSplash(HINSTANCE instance, bool gdiplusStarted) {
    if (!gdiplusStarted) return;
    HWND splash = nullptr;
    try {
        splash = CreateSplashWindow(instance, 700, 450);
    } catch (...) {
        splash = nullptr;
    }
    if (splash) DrainQueue();  // painted before the long synchronous steps that follow
}

// Returns the exit code of a start-up that ends here, or nothing when the message loop is to run.
std::optional<int> StartInitScreen(HINSTANCE instance) {
    if (CreateInitScreen(instance)) return std::nullopt;
    // With a host the init screen has already reported its failed browser start.
    if (InitScreenHost == nullptr) MessageBoxW(nullptr, kWindowCreationText, kWindowCreationCaption, kErrorBox);
    return 1;
}

int RunMessageLoop() {
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

}  // namespace

int RunApplication(HINSTANCE instance, const wchar_t* commandLineText) {
    const std::wstring commandLine = commandLineText != nullptr ? commandLineText : L"";

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    UiThreadId = GetCurrentThreadId();
    // Before anything can raise the fatal-error report: it tears the browsers down through this hook.
    SetPreExitHook(RequestWebViewShutdown);
    const bool gdiplusStarted = StartGdiplus();
    const AppConfig* config = GetAppConfig();

    // One instance per kind of command line in this session; the handle is the lock until the shutdown.
    const std::wstring mutexName = BuildInstanceMutexName(BuildInstanceKey(config->displayName, commandLine));
    UniqueKernelHandle mutex(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
    const DWORD mutexError = GetLastError();
    if (!mutex) {
        CoUninitialize();
        return 1;
    }
    if (mutexError == ERROR_ALREADY_EXISTS) {
        MessageBoxW(nullptr, kAlreadyRunningText, config->displayName.c_str(), kInformationBox);
        mutex.Reset();
        CoUninitialize();
        return 0;
    }

    ShowSplash(instance, gdiplusStarted);

    if (GetWindowsVersionNumber() < 10) {
        MessageBoxW(nullptr, kUnsupportedOsText, kUnsupportedOsCaption, kErrorBox);
        mutex.Release();  // left to the end of the process, as on every early exit
        return 1;
    }

    // Every browser window needs the runtime; without one the student has been told why already.
    if (!EnsureWebView2Runtime()) {
        mutex.Release();
        return 1;
    }

    InstallPins();

    // Before the URL scheme is registered, so a start that ends in an update leaves the registry as it was.
    if (UpdateCheckEndsProgram(L"", DefaultDownloadUrl())) {
        mutex.Release();
        return 0;
    }

    RegisterUrlScheme(kSchemeName, kSchemeDescription, GetExecutablePath());

    // What the mode's window hands on: the splash closes when it is up, a page's print request opens the dialog.
    Services.closeSplash = CloseSplash;
    Services.showPrintDialog = [](WebView::WebViewHost& host) { host.ShowSystemPrintDialog(); };

    const std::wstring link = ReadLink(commandLine);
    const std::optional<int> early = IsPlayerLink(link) ? StartPlayer(instance, link) : StartInitScreen(instance);
    if (early) {
        mutex.Release();
        return *early;
    }
    const int exitCode = RunMessageLoop();

    DestroyWebViews();
    // Closing the window must not cut off a report that has begun (or waits to begin): it ends the process itself.
    if (FatalReportUnderWay()) AwaitFatalReportExit();
    SetPreExitHook(nullptr);
    ShutdownGdiplus();
    mutex.Reset();
    CoUninitialize();
    return exitCode;
}
