// A recording stand-in for a program that the product starts (built as mshta.exe): it appends one JSON line
// {"program": <its own path>, "command_line": <GetCommandLineW>, "arguments": [...]} in UTF-8 to the file named by
// the environment variable ORVEL_RECORDING_LOG, and exits 0. Tests put it beside the product's executable, where
// CreateProcessW looks first. Without the variable it records nothing.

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
    int count = 0;
    const UniqueLocalMemory argv(::CommandLineToArgvW(commandLine, &count));
    for (int i = 0; argv && i < count; ++i)
        arguments += (i ? ", " : "") + helper::JsonString(static_cast<wchar_t**>(argv.Get())[i]);
    arguments += "]";

    const std::string line = "{\"program\": " + helper::JsonString(program) +
                             ", \"command_line\": " + helper::JsonString(commandLine) +
                             ", \"arguments\": " + arguments + "}\n";
    // FILE_APPEND_DATA alone makes every write an append, also with several writers at once.
    const UniqueKernelHandle log(::CreateFileW(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (log) helper::WriteAll(log.Get(), line);
    return 0;
}
