// window_refuser.dll and window_refuser.exe: refuse the creation of the windows of one class in another program,
// as a hook of other software may, so that its CreateWindowExW fails. The executable installs the library's
// system-wide CBT hook and prints "hooked"; the hook then vetoes the creation of every window whose class name equals
// the ORVEL_REFUSE_WINDOW_CLASS of the process creating it (processes without that variable are left alone). The
// hook lasts until the executable is ended.

#include <windows.h>

#include <cwchar>

#include "tests/helpers/helper_output.h"

#ifdef ORVEL_WINDOW_REFUSER_DLL

extern "C" __declspec(dllexport) LRESULT CALLBACK RefuseWindowHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
        const auto* create = reinterpret_cast<const CBT_CREATEWNDW*>(lParam);
        const wchar_t* name = create->lpcs->lpszClass;
        wchar_t refused[256];
        const DWORD length = ::GetEnvironmentVariableW(L"ORVEL_REFUSE_WINDOW_CLASS", refused, 256);
        if (length > 0 && length < 256 && !IS_INTRESOURCE(name) && std::wcscmp(name, refused) == 0) return 1;
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

#else

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    HMODULE library = ::LoadLibraryW(argv[1]);
    if (!library) return 3;
    auto hook = reinterpret_cast<HOOKPROC>(::GetProcAddress(library, "RefuseWindowHook"));
    if (!hook || !::SetWindowsHookExW(WH_CBT, hook, library, 0)) return 4;
    helper::PrintLine("hooked");
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
    return 0;
}

#endif
