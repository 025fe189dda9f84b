#include "browser/runtime_rules.h"

std::wstring ExecutableFolderOf(const std::wstring& executablePath) {
    const size_t cut = executablePath.find_last_of(L"\\/");
    return cut == std::wstring::npos ? executablePath : executablePath.substr(0, cut);
}

std::wstring FixedRuntimeFolder(const std::wstring& executableFolder) {
    return executableFolder + L"\\" + kFixedRuntimeFolderName;
}

std::wstring FixedRuntimeMarker(const std::wstring& executableFolder) {
    return FixedRuntimeFolder(executableFolder) + L"\\" + kRuntimeMarkerName;
}

std::wstring RuntimeInstallerFile(const std::wstring& tempFolder) {
    return tempFolder + kRuntimeInstallerName;
}
