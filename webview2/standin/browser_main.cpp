// The stand-in runtime's browser process ("msedgewebview2.exe"): it lives until the end of its standard input, which
// the environment holds open until its controller closes (or its own process ends), then lingers for the time given
// by --standin-exit-delay-ms=N and exits with code 0.

#include <windows.h>

#include <cwchar>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    static const wchar_t kDelayArgument[] = L"--standin-exit-delay-ms=";
    DWORD delayMs = 0;
    if (const wchar_t* at = std::wcsstr(commandLine, kDelayArgument))
        delayMs = static_cast<DWORD>(std::wcstoul(at + (sizeof kDelayArgument / sizeof(wchar_t)) - 1, nullptr, 10));

    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input && input != INVALID_HANDLE_VALUE) {
        char buffer[64];
        DWORD read = 0;
        while (::ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        }
    }
    if (delayMs > 0) ::Sleep(delayMs);
    return 0;
}
