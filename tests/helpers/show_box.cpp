// show_box.exe <file>: shows one message box as the program's start-up does (no owner, OK only, an error icon,
// MB_SETFOREGROUND | MB_TOPMOST). The file is UTF-8: the first line is the caption, the rest the text, so that
// Arabic and line breaks arrive whatever the Unix locale does to a command line. The exit code is the button's id.

#include <windows.h>

#include <shellapi.h>

#include <string>

#include "app/win_handles.h"
#include "tests/helpers/helper_output.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int count = 0;
    const UniqueLocalMemory argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (!argv || count != 2) return 100;
    const UniqueKernelHandle file(::CreateFileW(static_cast<wchar_t**>(argv.Get())[1], GENERIC_READ, FILE_SHARE_READ,
                                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 101;
    std::string bytes(64 * 1024, '\0');
    DWORD read = 0;
    if (!::ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) return 102;
    bytes.resize(read);
    const std::wstring content = helper::FromCodePage(bytes, CP_UTF8);
    const size_t newline = content.find(L'\n');
    const std::wstring caption = content.substr(0, newline);
    const std::wstring text = newline == std::wstring::npos ? L"" : content.substr(newline + 1);
    return ::MessageBoxW(nullptr, text.c_str(), caption.c_str(),
                         MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}
