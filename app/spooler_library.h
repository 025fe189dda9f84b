#pragma once
// The print spooler's functions, looked up when printing first needs them. Linking the spooler's library would load
// it, the libraries it pulls in and its connection to the print service at every start, before any window; most
// starts never print. Header only: the program and the runtime's printing share the one loaded copy.

#include <windows.h>

#include <winspool.h>

#include <optional>
#include <utility>

#include "app/win_handles.h"

struct SpoolerFunctions {
    UniqueModule library;  // keeps the functions below valid
    decltype(&::GetDefaultPrinterW) getDefaultPrinter = nullptr;
    decltype(&::EnumPrintersW) enumPrinters = nullptr;
    decltype(&::OpenPrinterW) openPrinter = nullptr;
    decltype(&::ClosePrinter) closePrinter = nullptr;
    decltype(&::GetPrinterW) getPrinter = nullptr;
    decltype(&::StartDocPrinterW) startDocPrinter = nullptr;
    decltype(&::StartPagePrinter) startPagePrinter = nullptr;
    decltype(&::WritePrinter) writePrinter = nullptr;
    decltype(&::EndPagePrinter) endPagePrinter = nullptr;
    decltype(&::EndDocPrinter) endDocPrinter = nullptr;
};

namespace spooler_detail {

template <typename Function>
bool Find(HMODULE library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
    return function != nullptr;
}

}  // namespace spooler_detail

// The spooler's functions from library, a file of the system folder only (never one beside the program); nothing
// when the library cannot be loaded or lacks one of them.
inline std::optional<SpoolerFunctions> LoadSpoolerFunctions(const wchar_t* library) {
    using spooler_detail::Find;
    SpoolerFunctions spooler;
    spooler.library.Reset(::LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    const HMODULE module = spooler.library.Get();
    if (!module) return std::nullopt;
    const bool complete = Find(module, "GetDefaultPrinterW", spooler.getDefaultPrinter) &&
                          Find(module, "EnumPrintersW", spooler.enumPrinters) &&
                          Find(module, "OpenPrinterW", spooler.openPrinter) &&
                          Find(module, "ClosePrinter", spooler.closePrinter) &&
                          Find(module, "GetPrinterW", spooler.getPrinter) &&
                          Find(module, "StartDocPrinterW", spooler.startDocPrinter) &&
                          Find(module, "StartPagePrinter", spooler.startPagePrinter) &&
                          Find(module, "WritePrinter", spooler.writePrinter) &&
                          Find(module, "EndPagePrinter", spooler.endPagePrinter) &&
                          Find(module, "EndDocPrinter", spooler.endDocPrinter);
    if (!complete) return std::nullopt;
    return spooler;
}

// The process's spooler, loaded by the first call (concurrent first calls wait for the one load) and kept to the
// end of the process; nullptr when it cannot be had, which callers treat as a spooler without printers.
inline const SpoolerFunctions* SharedSpooler() {
    static const SpoolerFunctions* const shared = []() -> const SpoolerFunctions* {
        std::optional<SpoolerFunctions> loaded = LoadSpoolerFunctions(L"winspool.drv");
        return loaded ? new SpoolerFunctions(std::move(*loaded)) : nullptr;
    }();
    return shared;
}
