#include "browser/runtime_check.h"

#include <windows.h>

#include <shellapi.h>
#include <softpub.h>
#include <urlmon.h>
#include <wintrust.h>

#include <WebView2.h>

#include <string>

#include "app/scrambled_text.h"
#include "app/system_library.h"
#include "app/win_handles.h"
#include "browser/runtime_rules.h"
#include "edition_settings.h"

namespace {

constexpr UINT kPromptBox = MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND | MB_TOPMOST;
constexpr UINT kNoticeBox = MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND | MB_TOPMOST;
constexpr UINT kErrorBox = MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST;
constexpr UINT kWarningBox = MB_OK | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST;

// A runtime answers with a non-empty version; folder null asks for the installed one.
bool RuntimeReportsVersion(const wchar_t* folder) {
    UniqueCoTaskString version;
    const HRESULT hr = GetAvailableCoreWebView2BrowserVersionString(folder, version.Put());
    return SUCCEEDED(hr) && version && version.Get()[0] != L'\0';
}

bool FixedRuntimeAvailable() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0) return false;
    const std::wstring folder = ExecutableFolderOf(std::wstring(path, length));
    const DWORD attributes = ::GetFileAttributesW(FixedRuntimeMarker(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    return RuntimeReportsVersion(FixedRuntimeFolder(folder).c_str());
}

std::wstring InstallerFilePath() {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    return RuntimeInstallerFile(temp);
}

// Loaded on first use: most starts find the runtime and never download or verify an installer.
decltype(&::URLDownloadToFileW) DownloadFunction() {
    using Function = decltype(&::URLDownloadToFileW);
    static const auto* const shared =
        new SystemFunction<Function>(LoadSystemFunction<Function>(L"urlmon.dll", "URLDownloadToFileW"));
    return shared->function;
}

decltype(&::WinVerifyTrust) VerifyTrustFunction() {
    using Function = decltype(&::WinVerifyTrust);
    static const auto* const shared =
        new SystemFunction<Function>(LoadSystemFunction<Function>(L"wintrust.dll", "WinVerifyTrust"));
    return shared->function;
}

// Authenticode over the whole file, no user interface, no revocation check; without the library, not valid.
bool HasValidSignature(const std::wstring& file) {
    const auto verifyTrust = VerifyTrustFunction();
    if (!verifyTrust) return false;
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = file.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = verifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    verifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return status == ERROR_SUCCESS;
}

// Keeps the verified file from being replaced or deleted until its process has started: the temporary folder is
// shared with every other program of the user.
UniqueKernelHandle HoldAgainstChanges(const std::wstring& file) {
    UniqueKernelHandle handle(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    return handle;
}

void RunAndWait(const std::wstring& file) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) return;
    UniqueKernelHandle process(info.hProcess);
    if (process) ::WaitForSingleObject(process.Get(), INFINITE);
}

// The downloaded installer, verified and run; false when the download counts as failed.
bool DownloadAndRunInstaller() {
    const std::wstring address = RevealWide(edition::kRuntimeInstallerAddress);
    const std::wstring file = InstallerFilePath();
    const auto download = DownloadFunction();
    if (!download || FAILED(download(nullptr, address.c_str(), file.c_str(), 0, nullptr))) {
        ::DeleteFileW(file.c_str());  // whatever part of it arrived
        return false;
    }
    // The download's result alone proves nothing: an error page arrives with success too. Only a signed file runs.
    UniqueKernelHandle held = HoldAgainstChanges(file);
    if (!held || !HasValidSignature(file)) {
        held.Reset();
        ::DeleteFileW(file.c_str());
        return false;
    }
    RunAndWait(file);
    return true;
}

}  // namespace

bool EnsureWebView2Runtime() {
    if (FixedRuntimeAvailable()) return true;
    if (RuntimeReportsVersion(nullptr)) return true;

    if (::MessageBoxW(nullptr, kRuntimePromptText, kRuntimePromptCaption, kPromptBox) != IDYES) return false;
    ::MessageBoxW(nullptr, kRuntimeNoticeText, kRuntimeNoticeCaption, kNoticeBox);
    if (!DownloadAndRunInstaller()) {
        ::MessageBoxW(nullptr, kRuntimeDownloadFailedText, kRuntimeDownloadFailedCaption, kErrorBox);
        return false;
    }
    if (RuntimeReportsVersion(nullptr)) {
        ::DeleteFileW(InstallerFilePath().c_str());
        return true;
    }
    ::MessageBoxW(nullptr, kRuntimeStillMissingText, kRuntimeStillMissingCaption, kWarningBox);
    return false;
}
