// window_probe.exe: reads and drives the windows of other processes for the system tests. Output is UTF-8 JSON.
//   list <target>            the top-level windows of the target: hwnd, pid, process, class, caption, visible,
//                            rect, and the child controls with class, id, text, visible, rect (screen)
//   press <target> <button>  clicks (BM_CLICK) the first button whose text (with or without its '&') or control id
//                            matches, searching the target's visible top-level windows in Z order
//   close <hwnd>             posts WM_CLOSE to a window
//   send <hwnd> <message>    sends a message (a number; wParam and lParam 0) and waits up to 10 s for its answer,
//                            as another thread of the window's program would: {"sent", "result"}
//   move <hwnd> <x> <y>      moves a window (SetWindowPos, size and Z order kept), as a program would
//   listbox <hwnd>           a list box's rows (LB_GETTEXT) and selected row: {"items": [...], "selected": n}
//   kill <target>            ends the target's processes (TerminateProcess, exit code 255): a test's last clean-up
//   start <command line>     starts a program as the fatal-error report starts its diagnostic window
//                            (CreateProcessW without an application name, DETACHED_PROCESS): {"started", "error"}
//   clipboard                CF_TEXT of the clipboard as text (decoded from the ANSI code page) and as hex, and
//                            CF_UNICODETEXT as text
//   clipboard set <text>     puts text on the clipboard as CF_TEXT (converted to the ANSI code page)
// <target> is a Windows process id, an executable name such as orvel-quint.exe (every process of that name), or
// "all". Wine's process ids are its own, not the Unix ones, so tests usually name the executable.
// Exit codes: 0 done, 1 nothing found or the action failed, 2 usage.

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "app/win_handles.h"
#include "tests/helpers/helper_output.h"

namespace {

struct Target {
    bool all = false;
    std::map<DWORD, std::wstring> processes;  // pid -> executable name
};

std::wstring Lower(std::wstring text) {
    for (auto& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

bool IsNumber(const wchar_t* text) {
    if (!*text) return false;
    for (; *text; ++text)
        if (*text < L'0' || *text > L'9') return false;
    return true;
}

std::map<DWORD, std::wstring> AllProcesses() {
    std::map<DWORD, std::wstring> processes;
    UniqueKernelHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return processes;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more; more = ::Process32NextW(snapshot.Get(), &entry))
        processes[entry.th32ProcessID] = entry.szExeFile;
    return processes;
}

Target ParseTarget(const wchar_t* text) {
    Target target;
    const auto processes = AllProcesses();
    if (std::wstring(text) == L"all") {
        target.all = true;
        target.processes = processes;
    } else if (IsNumber(text)) {
        const auto pid = static_cast<DWORD>(std::wcstoul(text, nullptr, 10));
        const auto found = processes.find(pid);
        target.processes[pid] = found == processes.end() ? L"" : found->second;
    } else {
        for (const auto& [pid, name] : processes)
            if (Lower(name) == Lower(text)) target.processes[pid] = name;
    }
    return target;
}

bool InTarget(const Target& target, HWND window, DWORD* pidOut) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    *pidOut = pid;
    return target.all || target.processes.count(pid) != 0;
}

// The text of a window of any process: WM_GETTEXT (edit controls keep their text to themselves), bounded so a hung
// window cannot hang the probe, else the caption the system holds.
std::wstring WindowText(HWND window) {
    DWORD_PTR length = 0;
    if (::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 1000, &length)) {
        std::wstring text(length + 1, L'\0');
        DWORD_PTR copied = 0;
        if (::SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                                  SMTO_ABORTIFHUNG, 1000, &copied)) {
            text.resize(copied);
            return text;
        }
    }
    wchar_t buffer[1024] = L"";
    ::GetWindowTextW(window, buffer, 1024);
    return buffer;
}

std::wstring ClassName(HWND window) {
    wchar_t name[256] = L"";
    ::GetClassNameW(window, name, 256);
    return name;
}

std::string HandleNumber(HWND window) { return std::to_string(reinterpret_cast<UINT_PTR>(window)); }

std::vector<HWND> TopLevelWindows() {
    std::vector<HWND> windows;
    ::EnumWindows([](HWND window, LPARAM param) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
        return TRUE;
    }, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

std::vector<HWND> ChildWindows(HWND parent) {
    std::vector<HWND> children;
    ::EnumChildWindows(parent, [](HWND window, LPARAM param) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
        return TRUE;
    }, reinterpret_cast<LPARAM>(&children));
    return children;
}

std::string DescribeControl(HWND control) {
    RECT rect{};
    ::GetWindowRect(control, &rect);
    return "{\"hwnd\": " + HandleNumber(control) + ", \"class\": " + helper::JsonString(ClassName(control)) +
           ", \"id\": " + std::to_string(::GetDlgCtrlID(control)) +
           ", \"text\": " + helper::JsonString(WindowText(control)) +
           ", \"visible\": " + (::IsWindowVisible(control) ? "true" : "false") + ", \"rect\": [" +
           std::to_string(rect.left) + ", " + std::to_string(rect.top) + ", " + std::to_string(rect.right) + ", " +
           std::to_string(rect.bottom) + "]}";
}

int List(const Target& target) {
    std::string out = "[";
    bool first = true;
    for (HWND window : TopLevelWindows()) {
        DWORD pid = 0;
        if (!InTarget(target, window, &pid)) continue;
        // The window's own state first: a child reads visible only once its window is, so a window shown while
        // this runs must not read visible with controls that read hidden.
        const bool visible = ::IsWindowVisible(window) != FALSE;
        RECT rect{};
        ::GetWindowRect(window, &rect);
        const auto process = target.processes.find(pid);
        std::string controls = "[";
        bool firstControl = true;
        for (HWND control : ChildWindows(window)) {
            controls += (firstControl ? "" : ", ") + DescribeControl(control);
            firstControl = false;
        }
        controls += "]";
        out += std::string(first ? "" : ",\n ") + "{\"hwnd\": " + HandleNumber(window) +
               ", \"pid\": " + std::to_string(pid) +
               ", \"process\": " + helper::JsonString(process == target.processes.end() ? L"" : process->second) +
               ", \"class\": " + helper::JsonString(ClassName(window)) +
               ", \"caption\": " + helper::JsonString(WindowText(window)) +
               ", \"visible\": " + (visible ? "true" : "false") +
               ", \"rect\": [" + std::to_string(rect.left) + ", " + std::to_string(rect.top) + ", " +
               std::to_string(rect.right) + ", " + std::to_string(rect.bottom) + "]" +
               ", \"controls\": " + controls + "}";
        first = false;
    }
    helper::PrintLine(out + "]");
    return 0;
}

std::wstring WithoutMnemonic(const std::wstring& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

int Press(const Target& target, const wchar_t* button) {
    const bool byId = IsNumber(button);
    const int id = byId ? static_cast<int>(std::wcstol(button, nullptr, 10)) : 0;
    for (HWND window : TopLevelWindows()) {
        DWORD pid = 0;
        if (!InTarget(target, window, &pid) || !::IsWindowVisible(window)) continue;
        for (HWND control : ChildWindows(window)) {
            if (Lower(ClassName(control)) != L"button") continue;
            const std::wstring text = WindowText(control);
            const bool matches = byId ? ::GetDlgCtrlID(control) == id : (text == button || WithoutMnemonic(text) == button);
            if (!matches) continue;
            if (!::PostMessageW(control, BM_CLICK, 0, 0)) {
                helper::PrintError("BM_CLICK failed: " + std::to_string(::GetLastError()));
                return 1;
            }
            helper::PrintLine("{\"pressed\": " + HandleNumber(control) + ", \"window\": " + HandleNumber(window) +
                              ", \"text\": " + helper::JsonString(text) + "}");
            return 0;
        }
    }
    helper::PrintError("no such button");
    return 1;
}

int Close(const wchar_t* handle) {
    const auto window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::wcstoull(handle, nullptr, 10)));
    if (!::IsWindow(window) || !::PostMessageW(window, WM_CLOSE, 0, 0)) {
        helper::PrintError("no such window");
        return 1;
    }
    helper::PrintLine("{\"closed\": " + HandleNumber(window) + "}");  // the harness reads every answer as JSON
    return 0;
}

HWND HandleOf(const wchar_t* text) {
    return reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::wcstoull(text, nullptr, 10)));
}

int Send(const wchar_t* handle, const wchar_t* messageText) {
    const HWND window = HandleOf(handle);
    const auto message = static_cast<UINT>(std::wcstoul(messageText, nullptr, 0));
    DWORD_PTR result = 0;
    if (!::IsWindow(window) ||
        !::SendMessageTimeoutW(window, message, 0, 0, SMTO_BLOCK | SMTO_ABORTIFHUNG, 10000, &result)) {
        helper::PrintError("no such window, or no answer");
        return 1;
    }
    const std::string answer = std::to_string(static_cast<unsigned long long>(result));
    helper::PrintLine("{\"sent\": true, \"result\": " + answer + "}");
    return 0;
}

int Move(const wchar_t* handle, const wchar_t* x, const wchar_t* y) {
    const HWND window = HandleOf(handle);
    const int left = std::wcstol(x, nullptr, 10);
    const int top = std::wcstol(y, nullptr, 10);
    if (!::IsWindow(window) ||
        !::SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
        helper::PrintError("no such window, or it did not move");
        return 1;
    }
    helper::PrintLine("{\"moved\": true}");
    return 0;
}

int ListBox(const wchar_t* handle) {
    const auto window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::wcstoull(handle, nullptr, 10)));
    const LRESULT count = ::IsWindow(window) ? ::SendMessageW(window, LB_GETCOUNT, 0, 0) : LB_ERR;
    if (count == LB_ERR) {
        helper::PrintError("no list box");
        return 1;
    }
    std::string items;
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = ::SendMessageW(window, LB_GETTEXTLEN, i, 0);
        std::wstring text(static_cast<size_t>(std::max<LRESULT>(0, length)), L'\0');
        ::SendMessageW(window, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        items += (i ? ", " : "") + helper::JsonString(text);
    }
    const LRESULT selected = ::SendMessageW(window, LB_GETCURSEL, 0, 0);
    helper::PrintLine("{\"items\": [" + items + "], \"selected\": " + std::to_string(selected) + "}");
    return 0;
}

int Kill(const Target& target) {
    int ended = 0;
    for (const auto& [pid, name] : target.processes) {
        if (pid == ::GetCurrentProcessId()) continue;
        const UniqueKernelHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
        if (process && ::TerminateProcess(process.Get(), 255)) {
            ::WaitForSingleObject(process.Get(), 5000);
            ++ended;
        }
    }
    helper::PrintLine("{\"ended\": " + std::to_string(ended) + "}");
    return 0;
}

int Start(const wchar_t* commandLine) {
    std::wstring writable = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const bool started = ::CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                                          nullptr, &startup, &info);
    const DWORD error = started ? 0 : ::GetLastError();
    const UniqueKernelHandle process(info.hProcess);
    const UniqueKernelHandle thread(info.hThread);
    helper::PrintLine(std::string("{\"started\": ") + (started ? "true" : "false") +
                      ", \"error\": " + std::to_string(error) + "}");
    return started ? 0 : 1;
}

// The clipboard may be held open by the program under test for a moment: try for up to a second.
bool OpenClipboardPatiently() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (::OpenClipboard(nullptr)) return true;
        ::Sleep(20);
    }
    return false;
}

struct ClipboardCloser {
    ~ClipboardCloser() { ::CloseClipboard(); }
};

std::string ClipboardBytes(UINT format, size_t unit) {
    HANDLE data = ::GetClipboardData(format);
    if (!data) return {};
    const auto* bytes = static_cast<const char*>(::GlobalLock(data));
    if (!bytes) return {};
    const size_t capacity = ::GlobalSize(data);
    size_t length = 0;
    // Up to the terminating zero unit, never past the block.
    while (length + unit <= capacity) {
        bool zero = true;
        for (size_t i = 0; i < unit; ++i) zero = zero && bytes[length + i] == 0;
        if (zero) break;
        length += unit;
    }
    std::string out(bytes, length);
    ::GlobalUnlock(data);
    return out;
}

int Clipboard() {
    if (!OpenClipboardPatiently()) {
        helper::PrintError("OpenClipboard failed");
        return 1;
    }
    const ClipboardCloser closer;
    const bool hasText = ::IsClipboardFormatAvailable(CF_TEXT);
    const bool hasUnicode = ::IsClipboardFormatAvailable(CF_UNICODETEXT);
    const std::string text = hasText ? ClipboardBytes(CF_TEXT, 1) : std::string();
    const std::string unicode = hasUnicode ? ClipboardBytes(CF_UNICODETEXT, 2) : std::string();
    const std::wstring wide(reinterpret_cast<const wchar_t*>(unicode.data()), unicode.size() / 2);
    helper::PrintLine(
        "{\"text\": " + (hasText ? helper::JsonString(helper::FromCodePage(text, CP_ACP)) : std::string("null")) +
        ", \"text_hex\": " + (hasText ? helper::JsonString(std::string_view(helper::Hex(text))) : std::string("null")) +
        ", \"unicode\": " + (hasUnicode ? helper::JsonString(wide) : std::string("null")) + "}");
    return 0;
}

int SetClipboard(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0 || !OpenClipboardPatiently()) return 1;
    const ClipboardCloser closer;
    ::EmptyClipboard();
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(size));
    if (!block) return 1;
    auto* bytes = static_cast<char*>(::GlobalLock(block));
    if (!bytes) {
        ::GlobalFree(block);
        return 1;
    }
    ::WideCharToMultiByte(CP_ACP, 0, text, -1, bytes, size, nullptr, nullptr);
    ::GlobalUnlock(block);
    if (!::SetClipboardData(CF_TEXT, block)) {  // the clipboard owns the block only when this succeeds
        ::GlobalFree(block);
        return 1;
    }
    helper::PrintLine("{\"set\": true}");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"list" && argc == 3) return List(ParseTarget(argv[2]));
    if (command == L"press" && argc == 4) return Press(ParseTarget(argv[2]), argv[3]);
    if (command == L"close" && argc == 3) return Close(argv[2]);
    if (command == L"send" && argc == 4) return Send(argv[2], argv[3]);
    if (command == L"move" && argc == 5) return Move(argv[2], argv[3], argv[4]);
    if (command == L"listbox" && argc == 3) return ListBox(argv[2]);
    if (command == L"kill" && argc == 3 && std::wstring(argv[2]) != L"all") return Kill(ParseTarget(argv[2]));
    if (command == L"start" && argc == 3) return Start(argv[2]);
    if (command == L"clipboard" && argc == 2) return Clipboard();
    if (command == L"clipboard" && argc == 4 && std::wstring(argv[2]) == L"set") return SetClipboard(argv[3]);
    helper::PrintError("usage: window_probe.exe list <pid|exe|all> | press <pid|exe|all> <text|id> | close <hwnd> | "
                       "send <hwnd> <message> | move <hwnd> <x> <y> | kill <pid|exe> | start <command line> | "
                       "clipboard [set <text>]");
    return 2;
}
