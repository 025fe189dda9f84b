// Creation and teardown of the host's browser.
#include "browser/webview_host.h"

#include <objbase.h>

#include <string>
#include <vector>

#include "app/scrambled_text.h"
#include "edition_settings.h"
#include "webview2_callback.h"
#include "webview2_environment_options.h"

namespace WebView {
namespace {

constexpr DWORD kProcessWaitAccess = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
constexpr std::uint32_t kDestructorWaitMs = 5000;
constexpr std::uint32_t kAttemptWaitMs = 5000;
constexpr DWORD kControllerDelayMs = 100;

HRESULT LastErrorHResult() {
    return HResultFromWin32Error(::GetLastError());
}

void EndAttempt(AttemptState& state, HWND parent, HRESULT hr, const wchar_t* stage) {
    state.hr = hr;
    state.stage = stage;
    state.done = true;
    // Wakes the pump's GetMessageW, which may be waiting for a message of this thread.
    if (::IsWindow(parent)) ::PostMessageW(parent, WM_NULL, 0, 0);
}

HRESULT FailureOrFail(HRESULT hr) {
    return FAILED(hr) ? hr : E_FAIL;
}

// The executable's folder + "\WebView2Runtime" when it holds a browser executable; empty otherwise.
std::wstring FindFixedRuntimeFolder() {
    wchar_t path[MAX_PATH] = {};
    if (::GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) return {};
    std::wstring folder = path;
    const std::size_t cut = folder.find_last_of(L"\\/");
    if (cut != std::wstring::npos) folder.resize(cut);
    const std::wstring runtimeFolder = folder + L"\\WebView2Runtime";
    const std::wstring runtimeFile = runtimeFolder + L"\\msedgewebview2.exe";
    const DWORD folderAttributes = ::GetFileAttributesW(runtimeFolder.c_str());
    const DWORD fileAttributes = ::GetFileAttributesW(runtimeFile.c_str());
    const bool folderExists =
        folderAttributes != INVALID_FILE_ATTRIBUTES && (folderAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool fileExists =
        fileAttributes != INVALID_FILE_ATTRIBUTES && (fileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return folderExists && fileExists ? runtimeFolder : std::wstring();
}

// The runtime's version, empty when it cannot be read. A null folder asks for the installed runtime.
std::wstring AvailableBrowserVersion(const wchar_t* browserFolder) {
    UniqueCoTaskString version;
    const HRESULT hr = GetAvailableCoreWebView2BrowserVersionString(browserFolder, version.Put());
    if (FAILED(hr) || !version) return {};
    return version.Get();
}

std::wstring RecoveryTag() {
    return std::to_wstring(::GetCurrentProcessId()) + L"_" + std::to_wstring(::GetTickCount64());
}

// The browser arguments of an attempt; the head is a built-in value kept out of the executable's plain bytes.
std::wstring AttemptBrowserArguments() {
    return JoinBrowserArguments(RevealWide(edition::kBrowserArgumentsHead), BuildBrowserArguments());
}

ComPtr<ICoreWebView2EnvironmentOptions> CreateEnvironmentOptions(const std::wstring& browserArguments) {
    ComPtr<ICoreWebView2EnvironmentOptions> options = webview2::CreateEnvironmentOptions();
    if (!options) return options;
    options->put_AdditionalBrowserArguments(browserArguments.c_str());
    if (auto options2 = options.As<ICoreWebView2EnvironmentOptions2>()) {
        options2->put_ExclusiveUserDataFolderAccess(TRUE);
    }
    return options;
}

// The thread's messages, dispatched until the attempt has ended: the creation completes through them. A failed
// GetMessageW or the quit message ends the attempt; the quit is posted again for the thread's next loop.
void PumpUntilAttemptEnds(AttemptState& state) {
    MSG message;
    while (!state.done) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == -1) {
            state.hr = LastErrorHResult();
            state.stage = Stage::kInitializationMessagePump;
            state.done = true;
        } else if (got == 0) {
            state.hr = E_ABORT;
            state.stage = Stage::kApplicationQuitDuringInitialization;
            state.done = true;
            ::PostQuitMessage(static_cast<int>(message.wParam));
        } else {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
}

// Marks the host as initializing for the lifetime of one Initialize call, whichever way it returns.
class InitializingScope {
public:
    explicit InitializingScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~InitializingScope() { flag_ = false; }
    InitializingScope(const InitializingScope&) = delete;
    InitializingScope& operator=(const InitializingScope&) = delete;

private:
    bool& flag_;
};

}  // namespace

WebViewHost::WebViewHost() {
    browserExitEvent.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

WebViewHost::~WebViewHost() {
    CloseAndWaitForBrowserExit(kDestructorWaitMs);
    browserExitEvent.Reset();
    webview.Reset();
    controller.Reset();
    environment.Reset();
}

bool WebViewHost::Initialize(HWND parent, const std::wstring& userDataFolder, int attempts) {
    InitializingScope scope(initializing);
    closed = false;
    parentWindow = parent;
    lastError = S_OK;
    statusText.clear();

    if (!::IsWindow(parent) || userDataFolder.empty()) {
        lastError = E_INVALIDARG;
        statusText = kInvalidInitializeArgumentsText;
        if (onInitialized) onInitialized(false, lastError);
        return false;
    }

    std::wstring runtimeKind = kEvergreenRuntime;
    std::wstring runtimeVersion;
    std::wstring browserFolder;
    const std::wstring fixedFolder = FindFixedRuntimeFolder();
    if (!fixedFolder.empty()) {
        const std::wstring fixedVersion = AvailableBrowserVersion(fixedFolder.c_str());
        if (!fixedVersion.empty()) {
            browserFolder = fixedFolder;
            runtimeVersion = fixedVersion;
            runtimeKind = kFixedRuntime;
        }
    }
    // Without a usable version the creation goes on and fails at a later stage that names the cause.
    if (browserFolder.empty()) runtimeVersion = AvailableBrowserVersion(nullptr);

    const std::wstring baseFolder = BaseUserDataFolder(userDataFolder, !browserFolder.empty());
    const int attemptCount = attempts < 1 ? 1 : attempts;
    const std::wstring recoveryTag = RecoveryTag();

    FailureRecord failures;
    failures.lastUserDataFolder = baseFolder;

    for (int n = 0; n < attemptCount; ++n) {
        const std::wstring folder = AttemptUserDataFolder(baseFolder, recoveryTag, n);

        if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            RecordAttemptFailure(failures, Stage::kCreateUserDataFolder, LastErrorHResult(), folder);
            continue;
        }
        const std::wstring testFile = folder + L"\\.kembra_write_test";
        UniqueKernelHandle writeTest(::CreateFileW(testFile.c_str(), GENERIC_WRITE,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   CREATE_ALWAYS,
                                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (!writeTest) {
            RecordAttemptFailure(failures, Stage::kUserDataFolderWriteTest, LastErrorHResult(), folder);
            continue;
        }
        writeTest.Reset();  // deletes the file

        if (!::SetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", folder.c_str())) {
            RecordAttemptFailure(failures, Stage::kSetUserDataFolderOverride, LastErrorHResult(), folder);
            continue;
        }
        if (!browserFolder.empty() &&
            !::SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", browserFolder.c_str())) {
            RecordAttemptFailure(failures, Stage::kSetBrowserFolderOverride, LastErrorHResult(), folder);
            continue;
        }
        const std::wstring browserArguments = AttemptBrowserArguments();
        ::SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", browserArguments.c_str());

        ComPtr<ICoreWebView2EnvironmentOptions> options = CreateEnvironmentOptions(browserArguments);
        auto state = std::make_shared<AttemptState>();

        HRESULT callResult = E_OUTOFMEMORY;
        {
            auto handler = webview2::Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                [this, parent, state](HRESULT result, ICoreWebView2Environment* created) -> HRESULT {
                    try {
                        return OnEnvironmentCreated(state, parent, result, created);
                    } catch (...) {
                        EndAttempt(*state, parent, E_FAIL, Stage::kCreateEnvironmentCallback);
                        return S_OK;
                    }
                });
            if (handler) {
                callResult = CreateCoreWebView2EnvironmentWithOptions(
                    browserFolder.empty() ? nullptr : browserFolder.c_str(), folder.c_str(), options.Get(),
                    handler.Get());
            }
        }

        if (FAILED(callResult)) {
            RecordAttemptFailure(failures, Stage::kCreateEnvironmentCall, callResult, folder);
        } else {
            PumpUntilAttemptEnds(*state);
            if (SUCCEEDED(state->hr) && webview) {
                lastError = S_OK;
                statusText = BuildInitSuccessText(runtimeKind, runtimeVersion, folder);
                if (onInitialized) onInitialized(true, S_OK);
                return true;
            }
            RecordAttemptFailure(failures, state->stage, state->hr, folder);
        }

        CloseAndWaitForBrowserExit(kAttemptWaitMs);
        if (n + 1 < attemptCount) closed = false;
    }

    lastError = FailureError(failures);
    statusText = BuildInitFailureText(failures, runtimeKind, runtimeVersion);
    if (onInitialized) onInitialized(false, lastError);
    return false;
}

HRESULT WebViewHost::OnEnvironmentCreated(const std::shared_ptr<AttemptState>& state, HWND parent, HRESULT result,
                                          ICoreWebView2Environment* createdEnvironment) {
    // An attempt that already ended (the quit message, a failed pump) owns nothing any more: the host may be
    // torn down by now, so a late environment is dropped untouched.
    if (state->done) return S_OK;
    if (FAILED(result) || !createdEnvironment) {
        EndAttempt(*state, parent, FailureOrFail(result), Stage::kCreateEnvironmentCallback);
        return S_OK;
    }
    environment = ComPtr<ICoreWebView2Environment>::Share(createdEnvironment);
    RegisterBrowserProcessExitHandler();
    ::Sleep(kControllerDelayMs);

    HRESULT callResult = E_OUTOFMEMORY;
    {
        auto handler = webview2::Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            [this, parent, state](HRESULT controllerResult, ICoreWebView2Controller* created) -> HRESULT {
                try {
                    return OnControllerCreated(state, parent, controllerResult, created);
                } catch (...) {
                    EndAttempt(*state, parent, E_FAIL, Stage::kCreateControllerCallback);
                    return S_OK;
                }
            });
        if (handler) callResult = environment->CreateCoreWebView2Controller(parent, handler.Get());
    }
    if (FAILED(callResult) && !state->done) {
        EndAttempt(*state, parent, callResult, Stage::kCreateControllerCall);
    }
    return S_OK;
}

void WebViewHost::RegisterBrowserProcessExitHandler() {
    exitHandlerRegistered = false;
    if (browserExitEvent) ::ResetEvent(browserExitEvent.Get());
    if (!environment || !browserExitEvent) return;
    auto environment5 = environment.As<ICoreWebView2Environment5>();
    if (!environment5) return;
    auto handler = webview2::Callback<ICoreWebView2BrowserProcessExitedEventHandler>(
        [this](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) -> HRESULT {
            return OnBrowserProcessExited();
        });
    if (!handler) return;
    exitHandlerRegistered = SUCCEEDED(environment5->add_BrowserProcessExited(handler.Get(), &exitToken));
}

HRESULT WebViewHost::OnControllerCreated(const std::shared_ptr<AttemptState>& state, HWND parent, HRESULT result,
                                         ICoreWebView2Controller* createdController) {
    if (state->done) {
        // The attempt ended without it: a browser that nobody will close must not stay behind.
        if (createdController) createdController->Close();
        return S_OK;
    }
    if (FAILED(result) || !createdController) {
        EndAttempt(*state, parent, FailureOrFail(result), Stage::kCreateControllerCallback);
        return S_OK;
    }
    ComPtr<ICoreWebView2> createdWebview;
    const HRESULT getResult = createdController->get_CoreWebView2(createdWebview.Put());
    if (FAILED(getResult) || !createdWebview) {
        createdController->Close();
        EndAttempt(*state, parent, FailureOrFail(getResult), Stage::kGetCoreWebView2);
        return S_OK;
    }
    controller = ComPtr<ICoreWebView2Controller>::Share(createdController);
    webview = createdWebview;

    if (auto controller2 = controller.As<ICoreWebView2Controller2>()) {
        controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, 18, 18, 18});
    }
    if (auto controller4 = controller.As<ICoreWebView2Controller4>()) {
        controller4->put_AllowExternalDrop(FALSE);
    }
    RECT bounds{};
    ::GetClientRect(parentWindow, &bounds);
    controller->put_Bounds(bounds);

    const HRESULT setupResult = SetupEventHandlers();
    if (FAILED(setupResult)) {
        EndAttempt(*state, parent, setupResult, Stage::kRegisterWebResourceRequested);
    } else {
        EndAttempt(*state, parent, S_OK, Stage::kComplete);
    }
    return S_OK;
}

HRESULT WebViewHost::OnBrowserProcessExited() {
    if (browserExitEvent) ::SetEvent(browserExitEvent.Get());
    return S_OK;
}

void WebViewHost::CloseAndWaitForBrowserExit(std::uint32_t timeoutMs) {
    if (closed) return;
    closed = true;

    UniqueKernelHandle process;
    UINT32 processId = 0;
    if (webview && SUCCEEDED(webview->get_BrowserProcessId(&processId)) && processId != 0) {
        process.Reset(::OpenProcess(kProcessWaitAccess, FALSE, processId));
    }
    if (controller) controller->Close();
    ComPtr<ICoreWebView2Environment5> environment5;
    if (environment) environment5 = environment.As<ICoreWebView2Environment5>();
    webview.Reset();
    controller.Reset();
    environment.Reset();

    std::vector<HANDLE> waitList;
    if (process) waitList.push_back(process.Get());
    if (exitHandlerRegistered && browserExitEvent) waitList.push_back(browserExitEvent.Get());
    if (!waitList.empty() && timeoutMs > 0) {
        DWORD signalled = 0;
        ::CoWaitForMultipleHandles(COWAIT_DISPATCH_CALLS, timeoutMs, static_cast<ULONG>(waitList.size()),
                                   waitList.data(), &signalled);
    }
    if (environment5 && exitHandlerRegistered) environment5->remove_BrowserProcessExited(exitToken);
    exitHandlerRegistered = false;
}

}  // namespace WebView
