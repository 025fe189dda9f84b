#pragma once
// One function of a system library, looked up when it is first needed. A linked library is loaded, with what it
// pulls in, before the program's first line at every start; these serve rare paths (the runtime installer's download
// and signature check, the printer dialog's frame). Header only, like app/spooler_library.h.

#include <windows.h>

#include "app/win_handles.h"

template <typename Function>
struct SystemFunction {
    UniqueModule library;  // keeps function valid
    Function function = nullptr;
};

// name from library, a file of the system folder only (never one beside the program); function null when the library
// cannot be loaded or lacks it. Callers keep the process's one copy in a function-local static made with new, so that
// it is loaded once (concurrent first calls wait for the one load) and never unloaded while a thread may still call it.
template <typename Function>
SystemFunction<Function> LoadSystemFunction(const wchar_t* library, const char* name) {
    SystemFunction<Function> loaded;
    loaded.library.Reset(::LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!loaded.library) return loaded;
    loaded.function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(loaded.library.Get(), name)));
    if (!loaded.function) loaded.library.Reset();
    return loaded;
}
