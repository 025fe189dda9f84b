#pragma once
// What tests (and a later runtime installer) use to steer the stand-in WebView2 runtime: its environment variables,
// its registry record of an installed runtime, and the layout of a fixed-version runtime folder.

#include <windows.h>

#include <functional>
#include <string>

namespace webview2_standin {

// A JSON scenario file that scripts failures and page behaviour (webview2/README.md); unset: every page loads.
inline constexpr wchar_t kScenarioVariable[] = L"ORVEL_WEBVIEW2_SCENARIO";
// A file that receives one JSON line per observable effect; unset: nothing is traced.
inline constexpr wchar_t kTraceVariable[] = L"ORVEL_WEBVIEW2_TRACE";

// The Chromium backend: the browser executable (default /usr/lib/chromium/chromium), a hosts file whose names
// Chromium resolves to its addresses (default: the file of NSS_WRAPPER_HOSTS), the base64 SHA-256 of the keys whose
// certificates it trusts (comma-separated) and the time-out of one DevTools command in milliseconds (default 15000).
inline constexpr wchar_t kChromiumVariable[] = L"ORVEL_WEBVIEW2_CHROMIUM";
inline constexpr wchar_t kChromiumHostsVariable[] = L"ORVEL_WEBVIEW2_CHROMIUM_HOSTS";
inline constexpr wchar_t kChromiumTrustVariable[] = L"ORVEL_WEBVIEW2_CHROMIUM_TRUSTED_SPKI";
inline constexpr wchar_t kCdpTimeoutVariable[] = L"ORVEL_WEBVIEW2_CDP_TIMEOUT_MS";
// More Chromium switches, after the options' own (a test's machine-specific ones); the stand-in's own stay.
inline constexpr wchar_t kChromiumArgumentsVariable[] = L"ORVEL_WEBVIEW2_CHROMIUM_ARGUMENTS";

// The installed runtime: under HKEY_CURRENT_USER, a REG_SZ "Version" and, optionally, the REG_SZ "Folder" that holds
// its msedgewebview2.exe (the executable's own folder when absent).
inline constexpr wchar_t kRegistryKey[] = L"Software\\OrvelWebView2StandIn";
inline constexpr wchar_t kVersionValue[] = L"Version";
inline constexpr wchar_t kFolderValue[] = L"Folder";
// Which browser runs: the REG_SZ "Backend" of the installed runtime, the first line of a fixed runtime's backend
// record. "chromium" runs Debian's Chromium over the DevTools protocol; anything else, or none, the page-less one.
inline constexpr wchar_t kBackendValue[] = L"Backend";
inline constexpr wchar_t kBackendRecord[] = L"standin-backend.txt";
inline constexpr wchar_t kChromiumBackend[] = L"chromium";

// A fixed-version runtime is a folder holding the browser executable and the version record (UTF-8, first line).
inline constexpr wchar_t kBrowserExecutable[] = L"msedgewebview2.exe";
inline constexpr wchar_t kVersionRecord[] = L"standin-version.txt";

// Writes the installed runtime's registry record; an empty browserFolder writes no "Folder".
bool InstallRuntime(const std::wstring& version, const std::wstring& browserFolder, const std::wstring& backend = L"");
// Removes the record; true also when there was none.
bool RemoveRuntime();
// Creates folder (not its parents), copies browserExecutable into it as msedgewebview2.exe and, when version is not
// empty, writes the version record.
bool WriteFixedRuntime(const std::wstring& folder, const std::wstring& version, const std::wstring& browserExecutable,
                       const std::wstring& backend = L"");

// The Chromium backend prints by making a PDF of the page (Page.printToPDF). The sink receives it with the printer
// name of the print settings (empty without one) on the UI thread; its HRESULT becomes the completion's: S_OK gives
// status SUCCEEDED, HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME) PRINTER_UNAVAILABLE, anything else OTHER_ERROR.
// Without a sink the PDF is written as print-<n>.pdf into the folder named by ORVEL_WEBVIEW2_PRINT_FOLDER, when set.
using PrintSink = std::function<HRESULT(const std::wstring& printerName, const std::string& pdf)>;
void SetPrintSink(PrintSink sink);
inline constexpr wchar_t kPrintFolderVariable[] = L"ORVEL_WEBVIEW2_PRINT_FOLDER";

}  // namespace webview2_standin
