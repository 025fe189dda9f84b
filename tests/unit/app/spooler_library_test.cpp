// The spooler's functions, loaded only when printing asks for them: a library that cannot be had, or one that lacks a
// function, gives nothing (the callers' "no printers" and "printer unavailable" paths), never a half-filled table.

#include "app/spooler_library.h"

#include <gtest/gtest.h>

#include <string>

TEST(LoadSpoolerFunctions, OnlyACompleteTableFromTheSystemFolder) {
    struct Case {
        const wchar_t* library;
        bool loads;
    };
    const Case cases[] = {
        {L"winspool.drv", true},
        {L"kernel32.dll", false},          // a system library without the spooler's functions
        {L"no-such-spooler.drv", false},   // no library at all
    };
    for (const Case& c : cases) {
        const std::optional<SpoolerFunctions> spooler = LoadSpoolerFunctions(c.library);
        EXPECT_EQ(spooler.has_value(), c.loads) << std::wstring(c.library);
        if (!spooler) continue;
        EXPECT_TRUE(spooler->library);
        // The functions are the spooler's own: an unknown printer is refused as the spooler refuses it.
        HANDLE printer = nullptr;
        wchar_t unknown[] = L"No Such Printer 4711";
        EXPECT_FALSE(spooler->openPrinter(unknown, &printer, nullptr));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
    }
}

TEST(SharedSpooler, LoadedOnceForTheProcess) {
    const SpoolerFunctions* first = SharedSpooler();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(SharedSpooler(), first);
    EXPECT_EQ(first->library.Get(), ::GetModuleHandleW(L"winspool.drv"));
}
