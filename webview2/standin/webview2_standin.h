#pragma once
// What tests (and a later runtime installer) use to steer the stand-in WebView2 runtime: its environment variables,
// its registry record of an installed runtime, and the layout of a fixed-version runtime folder.

#include <string>

namespace webview2_standin {

// A JSON scenario file that scripts failures and page behaviour (webview2/README.md); unset: every page loads.
inline constexpr wchar_t kScenarioVariable[] = L"ORVEL_WEBVIEW2_SCENARIO";
// A file that receives one JSON line per observable effect; unset: nothing is traced.
inline constexpr wchar_t kTraceVariable[] = L"ORVEL_WEBVIEW2_TRACE";

// The installed runtime: under HKEY_CURRENT_USER, a REG_SZ "Version" and, optionally, the REG_SZ "Folder" that holds
// its msedgewebview2.exe (the executable's own folder when absent).
inline constexpr wchar_t kRegistryKey[] = L"Software\\OrvelWebView2StandIn";
inline constexpr wchar_t kVersionValue[] = L"Version";
inline constexpr wchar_t kFolderValue[] = L"Folder";

// A fixed-version runtime is a folder holding the browser executable and the version record (UTF-8, first line).
inline constexpr wchar_t kBrowserExecutable[] = L"msedgewebview2.exe";
inline constexpr wchar_t kVersionRecord[] = L"standin-version.txt";

// Writes the installed runtime's registry record; an empty browserFolder writes no "Folder".
bool InstallRuntime(const std::wstring& version, const std::wstring& browserFolder);
// Removes the record; true also when there was none.
bool RemoveRuntime();
// Creates folder (not its parents), copies browserExecutable into it as msedgewebview2.exe and, when version is not
// empty, writes the version record.
bool WriteFixedRuntime(const std::wstring& folder, const std::wstring& version, const std::wstring& browserExecutable);

}  // namespace webview2_standin
