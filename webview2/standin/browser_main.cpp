// The stand-in runtime's browser process ("msedgewebview2.exe").
//
// Page-less: it lives until the end of its standard input, which the environment holds open until its controller
// closes (or its own process ends), then lingers for the time given by --standin-exit-delay-ms=N and exits with 0.
//
// With --standin-chromium-launch=<file>: it starts Chromium as that file says and relays the DevTools pipe between
// its own standard input/output and two FIFOs that Chromium holds as fds 3 and 4. Chromium ends by itself when the
// FIFO it reads closes, which happens when this process ends in any way (even when killed), so Chromium never
// outlives it. The end of standard input closes that FIFO; the end of Chromium's FIFO ends this process: with 0
// after its input ended first, else with 1 (Chromium went away on its own).

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "webview2/standin/chromium_launch.h"

namespace {

DWORD NumberArgument(const wchar_t* commandLine, const wchar_t* name) {
    const wchar_t* at = std::wcsstr(commandLine, name);
    return at ? static_cast<DWORD>(std::wcstoul(at + std::wcslen(name), nullptr, 10)) : 0;
}

// The text of --name="value" or --name=value.
std::wstring TextArgument(const wchar_t* commandLine, const wchar_t* name) {
    const wchar_t* at = std::wcsstr(commandLine, name);
    if (!at) return {};
    at += std::wcslen(name);
    const wchar_t end = *at == L'"' ? L'"' : L' ';
    if (*at == L'"') ++at;
    const wchar_t* stop = std::wcschr(at, end);
    return stop ? std::wstring(at, stop) : std::wstring(at);
}

void DrainInput() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (!input || input == INVALID_HANDLE_VALUE) return;
    char buffer[64];
    DWORD read = 0;
    while (::ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    }
}

std::vector<std::wstring> ReadLines(const std::wstring& path) {
    std::vector<std::wstring> lines;
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lines;
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
    ::CloseHandle(file);
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        const std::string line = bytes.substr(start, end - start);
        const int size = ::MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
        std::wstring wide(static_cast<size_t>(size), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), wide.data(), size);
        lines.push_back(std::move(wide));
        start = end + 1;
    }
    return lines;
}

// Copies until the end of from (or a failed write). A read that fails for another reason than the end of the pipe is
// tried again a few times: only the other side's end may end the relay, since that ends the browser.
void Copy(HANDLE from, HANDLE to, const char* name) {
    std::vector<char> buffer(64 * 1024);
    int transient = 0;
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF || error == ERROR_INVALID_HANDLE ||
                ++transient > 50) {
                std::fprintf(stderr, "msedgewebview2: %s ended (read error %lu)\n", name, error);
                return;
            }
            ::Sleep(10);
            continue;
        }
        if (read == 0) return;
        transient = 0;
        DWORD written = 0;
        if (!::WriteFile(to, buffer.data(), read, &written, nullptr) || written != read) {
            std::fprintf(stderr, "msedgewebview2: %s ended (write error %lu)\n", name, ::GetLastError());
            return;
        }
    }
}

// Waits until the shell holds both FIFOs, which it tells with the marker byte; whatever came after the marker is in
// rest. Until then a read sees the end of the stream (Wine opens a FIFO at once, before the shell's open of the other
// end), so that end is no reason to stop here.
bool WaitForPipeReady(HANDLE fromChromium, ULONGLONG deadline, std::string& rest) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        DWORD read = 0;
        if (::ReadFile(fromChromium, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) && read > 0) {
            if (buffer[0] != standin::kPipeReadyMarker) return false;
            rest.assign(buffer.data() + 1, read - 1);
            return true;
        }
        if (::GetTickCount64() > deadline) return false;
        ::Sleep(10);
    }
}

// The launch file's lines: the command line of /bin/sh, the FIFO Chromium reads, the FIFO it writes.
int RunChromium(const std::wstring& launchFile, DWORD delayMs) {
    const std::vector<std::wstring> launch = ReadLines(launchFile);
    if (launch.size() < 3) return 3;
    std::wstring commandLine = launch[0];
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // Chromium resolves the tests' names by its own rules (its arguments). With nss_wrapper preloaded (the tests' way
    // for Wine's programs) its crash handler hangs when Chromium ends, and outlives it.
    ::SetEnvironmentVariableW(L"LD_PRELOAD", nullptr);
    // Under Wine a Linux program starts without a handle or an id: only the FIFOs connect it to this process.
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process))
        return 4;
    if (process.hThread) ::CloseHandle(process.hThread);
    if (process.hProcess) ::CloseHandle(process.hProcess);

    // Wine reports no attributes for a FIFO, so the first open is the test that the shell has made them (the second
    // FIFO is made last). Neither open waits for the shell's.
    const ULONGLONG deadline = ::GetTickCount64() + 20000;
    HANDLE fromChromium = INVALID_HANDLE_VALUE;
    while ((fromChromium = ::CreateFileW(launch[2].c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) ==
           INVALID_HANDLE_VALUE) {
        if (::GetTickCount64() > deadline) return 5;
        ::Sleep(10);
    }
    const HANDLE toChromium = ::CreateFileW(launch[1].c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (toChromium == INVALID_HANDLE_VALUE) return 6;
    std::string rest;
    if (!WaitForPipeReady(fromChromium, deadline, rest)) return 7;
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (!rest.empty() && (!::WriteFile(output, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) ||
                          written != rest.size()))
        return 1;

    std::atomic<bool> inputEnded{false};
    std::thread([&inputEnded, toChromium] {
        Copy(::GetStdHandle(STD_INPUT_HANDLE), toChromium, "input");
        inputEnded = true;
        ::CloseHandle(toChromium);  // Chromium reads the end of its pipe and shuts down
    }).detach();
    Copy(fromChromium, output, "chromium");
    if (!inputEnded) return 1;
    if (delayMs > 0) ::Sleep(delayMs);
    return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    const DWORD delayMs = NumberArgument(commandLine, L"--standin-exit-delay-ms=");
    const std::wstring launchFile = TextArgument(commandLine, L"--standin-chromium-launch=");
    if (!launchFile.empty()) {
        const int code = RunChromium(launchFile, delayMs);
        ::ExitProcess(static_cast<UINT>(code));  // the input thread may still be blocked in its read
    }
    DrainInput();
    if (delayMs > 0) ::Sleep(delayMs);
    return 0;
}
