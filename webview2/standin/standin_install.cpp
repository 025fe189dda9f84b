#include "webview2/standin/webview2_standin.h"

#include <windows.h>

#include "app/win_handles.h"
#include "webview2/standin/standin_support.h"

namespace webview2_standin {
namespace {

bool SetText(HKEY key, const wchar_t* name, const std::wstring& value) {
    return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool WriteRecord(const std::wstring& path, const std::wstring& value) {
    UniqueKernelHandle record(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!record) return false;
    const std::string text = standin::ToUtf8(value) + "\n";
    DWORD written = 0;
    return ::WriteFile(record.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

}  // namespace

bool InstallRuntime(const std::wstring& version, const std::wstring& browserFolder, const std::wstring& backend) {
    UniqueRegKey key;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kRegistryKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Put(),
                          nullptr) != ERROR_SUCCESS)
        return false;
    if (!SetText(key.Get(), kVersionValue, version)) return false;
    if (backend.empty()) {
        const LSTATUS status = ::RegDeleteValueW(key.Get(), kBackendValue);
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return false;
    } else if (!SetText(key.Get(), kBackendValue, backend)) {
        return false;
    }
    if (browserFolder.empty()) {
        const LSTATUS status = ::RegDeleteValueW(key.Get(), kFolderValue);
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    return SetText(key.Get(), kFolderValue, browserFolder);
}

bool RemoveRuntime() {
    const LSTATUS status = ::RegDeleteKeyW(HKEY_CURRENT_USER, kRegistryKey);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool WriteFixedRuntime(const std::wstring& folder, const std::wstring& version, const std::wstring& browserExecutable,
                       const std::wstring& backend) {
    if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
    if (!::CopyFileW(browserExecutable.c_str(), (folder + L"\\" + kBrowserExecutable).c_str(), FALSE)) return false;
    if (!version.empty() && !WriteRecord(folder + L"\\" + kVersionRecord, version)) return false;
    return backend.empty() || WriteRecord(folder + L"\\" + kBackendRecord, backend);
}

}  // namespace webview2_standin
