// desktop_keeper.exe: holds the Wine session's desktop for the session's whole life. Wine ends its desktop process
// (and what hangs on it) a moment after the last program with a window has gone, and the next program then waits
// for a new one: seconds per start in a test run that often idles. A message-only window makes this process a user
// of the desktop without anything on the screen or in a window list. It runs until the session's wineserver ends.

#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = ::DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"OrvelTestDesktopKeeper";
    if (!::RegisterClassW(&windowClass)) return 1;
    if (!::CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                           nullptr))
        return 1;
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
    return 0;
}
