// gdiplus.dll for a test's app folder: GDI+ for a program that loads it from its own folder, failing every call, so
// the program runs as on a computer whose GDI+ does not start. Its exports are the program's own imports of GDI+
// (failing_gdiplus_def.py). GdiplusStartup appends a line to the file ORVEL_GDIPLUS_LOG names, so a test sees that
// this copy was the one asked.

#include <windows.h>

namespace {

constexpr int kGenericError = 1;  // Gdiplus::GenericError

}  // namespace

extern "C" int WINAPI FailingGdiplusStartup(void*, const void*, void*) {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableW(L"ORVEL_GDIPLUS_LOG", path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        HANDLE log = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        if (log != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            ::WriteFile(log, "GdiplusStartup\n", 15, &written, nullptr);
            ::CloseHandle(log);
        }
    }
    return kGenericError;
}

// Every other import: never reached while GdiplusStartup fails, and failing if it were.
extern "C" int WINAPI FailingGdiplusCall() {
    return kGenericError;
}
