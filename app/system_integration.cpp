#include "app/system_integration.h"

#include <cwchar>

#include "app/scrambled_text.h"
#include "app/win_handles.h"
#include "edition_settings.h"

namespace {

constexpr REGSAM kWriteAccess = KEY_WRITE;

UniqueRegKey CreateKey(HKEY root, const std::wstring& path) {
    UniqueRegKey key;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kWriteAccess, nullptr, key.Put(),
                        nullptr) != ERROR_SUCCESS) {
        key.Release();  // the out-parameter is undefined on failure
    }
    return key;
}

// REG_SZ with its terminating zero counted, as readers of the shell expect.
void SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
}

using OsVersionRoutine = LONG(WINAPI*)(OSVERSIONINFOEXW*);

}  // namespace

std::wstring BuildOpenCommand(const std::wstring& exePath) {
    return L"\"" + exePath + L"\" \"%1\"";
}

bool RegisterUrlSchemeUnder(HKEY mainRoot, HKEY fallbackRoot, HKEY shellRoot, const std::wstring& scheme,
                            const std::wstring& description, const std::wstring& exePath) {
    const std::wstring keyPath = L"Software\\Classes\\" + scheme;
    {
        UniqueRegKey key = CreateKey(mainRoot, keyPath);
        if (!key) key = CreateKey(fallbackRoot, keyPath);
        if (!key) return false;
        SetString(key.Get(), nullptr, description);
        SetString(key.Get(), L"URL Protocol", L"");
    }
    if (UniqueRegKey icon = CreateKey(shellRoot, keyPath + L"\\DefaultIcon")) {
        SetString(icon.Get(), nullptr, exePath + L",1");
    }
    if (UniqueRegKey command = CreateKey(shellRoot, keyPath + L"\\shell\\open\\command")) {
        SetString(command.Get(), nullptr, BuildOpenCommand(exePath));
    }
    return true;
}

bool RegisterUrlScheme(const std::wstring& scheme, const std::wstring& description, const std::wstring& exePath) {
    return RegisterUrlSchemeUnder(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, scheme, description,
                                  exePath);
}

int MapWindowsVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t build) {
    if (major >= 10) return build >= 22000 ? 11 : 10;
    if (major == 6) return minor <= 1 ? 7 : 8;
    return -1;
}

int GetWindowsVersionNumber() {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    const std::wstring moduleName = RevealWide(edition::kOsVersionModule);
    // Never LoadLibrary: only a module the process already has is asked.
    if (HMODULE module = GetModuleHandleW(moduleName.c_str())) {
        const std::string routineName = RevealText(edition::kOsVersionRoutine);
        if (FARPROC found = GetProcAddress(module, routineName.c_str())) {
            // Through void(*)(), the one function type a cast may pass without a warning.
            const auto routine = reinterpret_cast<OsVersionRoutine>(reinterpret_cast<void (*)()>(found));
            routine(&info);
        }
    }
    return MapWindowsVersion(info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
}

std::wstring GetExecutablePath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, wcsnlen(path, MAX_PATH));  // a cut path may lack its terminating zero
}
