#pragma once
// Ties the program to Windows: the URL-scheme registration, the Windows version and the executable's path.

#include <windows.h>

#include <cstdint>
#include <string>

// Main key under HKEY_CURRENT_USER, else HKEY_LOCAL_MACHINE; icon and open command always under HKEY_CURRENT_USER.
// False only when the main key could be opened under neither root.
bool RegisterUrlScheme(const std::wstring& scheme, const std::wstring& description, const std::wstring& exePath);
// The same over the given roots, so the fallback can be exercised on keys of a test's own.
bool RegisterUrlSchemeUnder(HKEY mainRoot, HKEY fallbackRoot, HKEY shellRoot, const std::wstring& scheme,
                            const std::wstring& description, const std::wstring& exePath);
// The quoted path, a blank and the quoted "%1".
std::wstring BuildOpenCommand(const std::wstring& exePath);

// 11, 10, 8, 7, or -1, from the edition's OS version routine, looked up among the loaded modules only.
int GetWindowsVersionNumber();
int MapWindowsVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t build);

// Cut to 260 units by the system when longer; empty when it cannot be read.
std::wstring GetExecutablePath();
