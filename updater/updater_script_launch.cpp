// The thin Win32 part of the updater script: the file in the temporary folder and the PowerShell process.
#include <windows.h>

#include <vector>

#include "app/system_integration.h"
#include "app/win_handles.h"
#include "updater/updater_script.h"

namespace {

bool WriteScriptFile(const std::wstring& path, const std::string& bytes) {
    // No sharing while it is written; CREATE_ALWAYS replaces a stale file of an earlier process with this id.
    const UniqueKernelHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD written = 0;
    // A short write would hand PowerShell half a script: better the browser fallback.
    return WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// Empty when the system folder cannot be read.
std::wstring PowerShellPath() {
    // From the system, not from an environment variable that the student's environment could point elsewhere.
    wchar_t folder[MAX_PATH + 1] = L"";
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return {};
    return SystemPowerShellPath(folder);
}

bool StartPowerShell(const std::wstring& scriptPath) {
    const std::wstring powerShell = PowerShellPath();
    if (powerShell.empty()) return false;
    const std::wstring commandLine = BuildUpdaterCommandLine(powerShell, scriptPath);
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    // The application name as well: nothing is searched for.
    if (!CreateProcessW(powerShell.c_str(), buffer.data(), nullptr, nullptr, FALSE, kUpdaterCreationFlags, nullptr,
                        nullptr, &startup, &process))
        return false;
    const UniqueKernelHandle processHandle(process.hProcess);
    const UniqueKernelHandle threadHandle(process.hThread);
    return true;
}

}  // namespace

bool WriteAndStartUpdaterScript(const std::wstring& downloadUrl) try {
    if (!IsHttpsUrlWithHost(downloadUrl)) return false;
    const std::wstring exe = GetExecutablePath();
    if (exe.empty()) return false;
    const DWORD pid = GetCurrentProcessId();
    const std::wstring address = AddCacheBuster(EncodeUrlForCommandLine(downloadUrl));
    const UpdateTexts texts = LoadUpdateTexts();

    wchar_t tempFolder[MAX_PATH + 1] = L"";
    // Without a temporary folder the script would land in whatever the current folder is: refuse instead.
    const DWORD length = GetTempPathW(MAX_PATH + 1, tempFolder);
    if (length == 0 || length > MAX_PATH) return false;
    const std::wstring scriptPath = std::wstring(tempFolder) + UpdaterScriptFileName(pid);

    const std::wstring script = BuildUpdaterScript(pid, exe, address, texts);
    if (!WriteScriptFile(scriptPath, EncodeUpdaterScriptFile(script))) return false;
    return StartPowerShell(scriptPath);
} catch (...) {
    // The offer falls back to the browser; nothing may escape into the start-up.
    return false;
}
