// A recording stand-in for a program that the product starts (built as mshta.exe and as powershell.exe): it appends
// one JSON line {"program": <its own path>, "command_line": <GetCommandLineW>, "arguments": [...], "startup_flags":
// <STARTUPINFO dwFlags>, "show_window": <wShowWindow>, "script_copy": <path or null>} in UTF-8 to the file named by
// the environment variable ORVEL_RECORDING_LOG, and exits 0. When an argument "-File" is followed by a path, that
// file is first copied beside the log under its own name (PowerShell's script, which may be gone later), and
// "script_copy" names the copy. Tests put mshta.exe beside the product's executable, where CreateProcessW looks first,
// and powershell.exe in the place of the system folder's own, which the updater starts by its full path. Without the
// variable it records nothing.

#include <windows.h>

#include <shellapi.h>

#include <string>

#include "app/win_handles.h"
#include "tests/helpers/helper_output.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    wchar_t logPath[MAX_PATH * 2] = L"";
    const DWORD length = ::GetEnvironmentVariableW(L"ORVEL_RECORDING_LOG", logPath, MAX_PATH * 2);
    if (length == 0 || length >= MAX_PATH * 2) return 0;

    wchar_t program[MAX_PATH * 2] = L"";
    ::GetModuleFileNameW(nullptr, program, MAX_PATH * 2);
    const wchar_t* commandLine = ::GetCommandLineW();

    std::string arguments = "[";
    std::string scriptCopy = "null";
    int count = 0;
    const UniqueLocalMemory argv(::CommandLineToArgvW(commandLine, &count));
    for (int i = 0; argv && i < count; ++i) {
        const wchar_t* argument = static_cast<wchar_t**>(argv.Get())[i];
        arguments += (i ? ", " : "") + helper::JsonString(argument);
        if (::lstrcmpiW(argument, L"-File") == 0 && i + 1 < count) {
            const std::wstring script = static_cast<wchar_t**>(argv.Get())[i + 1];
            const std::wstring log = logPath;
            const std::wstring copy = log.substr(0, log.find_last_of(L"\\/") + 1) +
                                      script.substr(script.find_last_of(L"\\/") + 1);
            if (::CopyFileW(script.c_str(), copy.c_str(), FALSE)) scriptCopy = helper::JsonString(copy);
        }
    }
    arguments += "]";

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    ::GetStartupInfoW(&startup);

    const std::string line = "{\"program\": " + helper::JsonString(program) +
                             ", \"command_line\": " + helper::JsonString(commandLine) +
                             ", \"arguments\": " + arguments +
                             ", \"startup_flags\": " + std::to_string(startup.dwFlags) +
                             ", \"show_window\": " + std::to_string(startup.wShowWindow) +
                             ", \"script_copy\": " + scriptCopy + "}\n";
    // FILE_APPEND_DATA alone makes every write an append, also with several writers at once.
    const UniqueKernelHandle log(::CreateFileW(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (log) helper::WriteAll(log.Get(), line);
    return 0;
}
