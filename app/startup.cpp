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
#include "browser/window_procs.h"
#include "platform/cert_pinning.h"
#include "platform/server_pins.h"
#include "resources/resource_ids.h"
#include "updater/update_offer.h"

namespace {

constexpr wchar_t kSchemeName[] = L"orvel-quint";
constexpr wchar_t kSchemeDescription[] = L"Kembra Desktop Player";
constexpr wchar_t kPlayerWindowClass[] = L"MR Orvel QuintWindow";

constexpr wchar_t kAlreadyRunningText[] = L"The application is already running.\n\nالبرنامج يعمل بالفعل.";
constexpr wchar_t kUnsupportedOsText[] =
    L"This application requires Windows 10 or later.\nهذا التطبيق يتطلب ويندوز 10 أو أحدث.";
constexpr wchar_t kUnsupportedOsCaption[] = L"Unsupported OS";
constexpr wchar_t kServerErrorCaption[] = L"MR Orvel Quint - خطأ";

constexpr wchar_t kLinkErrorCaption[] = L"Link Error - خطأ في الرابط";
constexpr wchar_t kLinkErrorEnglish[] =
    L"Failed to process the content link.\nIf the problem persists, send the diagnostic code below to support.";
constexpr wchar_t kLinkErrorArabic[] =
    L"فشل في معالجة رابط المحتوى.\nإذا استمرت المشكلة، يرجى إرسال الكود التشخيصي أدناه للدعم الفني.";

constexpr UINT kInformationBox = MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND | MB_TOPMOST;
constexpr UINT kErrorBox = MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST;
constexpr UINT kServerErrorBox = MB_OK | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST | MB_RIGHT | MB_RTLREADING;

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

HWND CreatePlayerMainWindow(HINSTANCE instance) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = PlayerWindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_APP_ICON));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = kPlayerWindowClass;
    RegisterClassExW(&windowClass);

    const AppConfig* config = GetAppConfig();
    const std::wstring title = config->displayName + L" V " + config->version;
    // Shown by WS_VISIBLE alone; the show command handed to the program is not used.
    return CreateWindowExW(WS_EX_APPWINDOW, kPlayerWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                           CW_USEDEFAULT, CW_USEDEFAULT, 1280, 720, nullptr, nullptr, instance, nullptr);
}

// Returns the exit code of a start-up that ends here, or nothing when the message loop is to run.
std::optional<int> StartPlayer(HINSTANCE instance, const std::wstring& link) {
    HWND window = CreatePlayerMainWindow(instance);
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
    if (UpdateCheckEndsProgram(GetAppConfig()->homeUrl)) return 0;

    // Without a window there is nothing to show the content in, and no loop could ever end.
    if (window == nullptr) return 1;
    return std::nullopt;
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

    if (GetWindowsVersionNumber() < 10) {
        MessageBoxW(nullptr, kUnsupportedOsText, kUnsupportedOsCaption, kErrorBox);
        mutex.Release();  // left to the end of the process, as on every early exit
        return 1;
    }

    InstallPins();

    // Before the URL scheme is registered, so a start that ends in an update leaves the registry as it was.
    if (UpdateCheckEndsProgram(L"")) {
        mutex.Release();
        return 0;
    }

    RegisterUrlScheme(kSchemeName, kSchemeDescription, GetExecutablePath());

    const std::wstring link = ReadLink(commandLine);
    int exitCode = 0;
    if (IsPlayerLink(link)) {
        if (const std::optional<int> early = StartPlayer(instance, link)) {
            mutex.Release();
            return *early;
        }
        exitCode = RunMessageLoop();
    }

    DestroyWebViews();
    SetPreExitHook(nullptr);
    mutex.Reset();
    CoUninitialize();
    return exitCode;
}
