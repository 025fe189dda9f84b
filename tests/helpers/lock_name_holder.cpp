// lock_name_holder.exe init|player: holds an event under the name of the program's single-instance lock for that
// kind of start (no arguments, or any), so the program's CreateMutexW can neither create nor open its mutex. Prints
// the name once the event exists, then holds it until the process is ended.

#include <windows.h>

#include <string>

#include "app/app_config.h"
#include "app/instance_lock.h"
#include "app/startup_rules.h"
#include "tests/helpers/helper_output.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    const std::wstring kind = argv[1];
    if (kind != L"init" && kind != L"player") return 2;
    const std::wstring name =
        BuildInstanceMutexName(BuildInstanceKey(GetAppConfig()->displayName, kind == L"player" ? L"x" : L""));
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    if (event == nullptr || ::GetLastError() == ERROR_ALREADY_EXISTS) return 3;
    helper::PrintLine(helper::ToUtf8(name));
    ::Sleep(INFINITE);
    return 0;
}
