// The test platform's WebView2 runtime installer: installs the stand-in runtime for the current user, as the real
// installer installs the real one, and notes each run. Started without arguments, it takes its settings from the
// environment it inherits from the program that started it:
//   ORVEL_TEST_INSTALLER_LOG      a file that receives one line per run: the installer's own path (UTF-8)
//   ORVEL_TEST_INSTALLER_OUTCOME  "nothing": ends without installing (a failed installation); otherwise installs
//   ORVEL_TEST_RUNTIME_FOLDER     the folder of the stand-in's msedgewebview2.exe, recorded with the runtime
//   ORVEL_TEST_INSTALLER_ACCESS   a file that receives, as one JSON line, what this installer got when it tried to
//                                 open its own file for writing and for deleting: {"write": e, "delete": e}, each
//                                 0 when the open succeeded, else GetLastError (32: a sharing violation)
// The build signs it (osslsigncode, the test PKI's code-signing certificate) for the platform to serve.

#include <windows.h>

#include <string>

#include "app/win_handles.h"
#include "tests/helpers/helper_output.h"
#include "webview2/standin/webview2_standin.h"

namespace {

constexpr wchar_t kInstalledVersion[] = L"120.0.2210.91";

std::wstring Variable(const wchar_t* name) {
    wchar_t value[1024] = {};
    const DWORD length = ::GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

void NoteRun(const std::wstring& log) {
    if (log.empty()) return;
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const UniqueKernelHandle file(::CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) helper::WriteAll(file.Get(), helper::ToUtf8(self) + "\n");
}

// 0 when the installer's own file opens with that access (every sharing allowed), else the error.
DWORD OpenOwnFile(DWORD access) {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const UniqueKernelHandle file(::CreateFileW(self, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file ? 0 : ::GetLastError();
}

void NoteAccess(const std::wstring& report) {
    if (report.empty()) return;
    const std::string line = "{\"write\": " + std::to_string(OpenOwnFile(GENERIC_WRITE)) +
                             ", \"delete\": " + std::to_string(OpenOwnFile(DELETE)) + "}\n";
    const UniqueKernelHandle file(::CreateFileW(report.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) helper::WriteAll(file.Get(), line);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    NoteRun(Variable(L"ORVEL_TEST_INSTALLER_LOG"));
    NoteAccess(Variable(L"ORVEL_TEST_INSTALLER_ACCESS"));
    if (Variable(L"ORVEL_TEST_INSTALLER_OUTCOME") == L"nothing") return 0;
    return webview2_standin::InstallRuntime(kInstalledVersion, Variable(L"ORVEL_TEST_RUNTIME_FOLDER")) ? 0 : 1;
}
