// os_version.exe: prints the Windows version this process is told, {"rtl": "10.0.18362", "get_version_ex": "6.2"}:
// RtlGetVersion from the loaded ntdll, and GetVersionExW (which depends on the manifest). Lets the tests see that a
// per-executable version switch of the prefix takes effect.

#include <windows.h>

#include <string>

#include "tests/helpers/helper_output.h"

namespace {

using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);

std::string Version(const OSVERSIONINFOW& info) {
    std::string out = std::to_string(info.dwMajorVersion);
    out += '.';
    out += std::to_string(info.dwMinorVersion);
    if (info.dwBuildNumber) {
        out += '.';
        out += std::to_string(info.dwBuildNumber);
    }
    return out;
}

}  // namespace

int wmain() {
    OSVERSIONINFOW rtl{};
    rtl.dwOSVersionInfoSize = sizeof rtl;
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto rtlGetVersion =
        ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
              : nullptr;
    const bool haveRtl = rtlGetVersion && rtlGetVersion(&rtl) == 0;
    OSVERSIONINFOW legacy{};
    legacy.dwOSVersionInfoSize = sizeof legacy;
#if defined(_MSC_VER)
#pragma warning(suppress : 4996)
#endif
    const bool haveLegacy = ::GetVersionExW(&legacy) != FALSE;
    helper::PrintLine("{\"rtl\": " + (haveRtl ? helper::JsonString(std::string_view(Version(rtl))) : "null") +
                      ", \"get_version_ex\": " +
                      (haveLegacy ? helper::JsonString(std::string_view(Version(legacy))) : "null") + "}");
    return haveRtl ? 0 : 1;
}
