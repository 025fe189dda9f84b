#pragma once
// Pure rules of the WebView2 runtime check: where the fixed-version runtime and the downloaded installer live, and
// the texts of its boxes. No window, no file system: inputs are arguments.

#include <string>

inline constexpr wchar_t kFixedRuntimeFolderName[] = L"WebView2Runtime";
inline constexpr wchar_t kRuntimeMarkerName[] = L"msedgewebview2.exe";
inline constexpr wchar_t kRuntimeInstallerName[] = L"WebView2Installer.exe";

inline constexpr wchar_t kRuntimePromptText[] =
    L"WebView2 Runtime is required to run this application.\n"
    L"يحتاج هذا التطبيق إلى WebView2 Runtime للتشغيل.\n\nWould you like to install it now?";
inline constexpr wchar_t kRuntimePromptCaption[] = L"Kembra — Component Required";
inline constexpr wchar_t kRuntimeNoticeText[] =
    L"WebView2 Runtime is being downloaded and installed.\n"
    L"جاري تحميل وتثبيت WebView2 Runtime.\n\nPlease wait...";
inline constexpr wchar_t kRuntimeNoticeCaption[] = L"Installing...";
inline constexpr wchar_t kRuntimeDownloadFailedText[] =
    L"Failed to download WebView2 Runtime.\nPlease check your internet connection.";
inline constexpr wchar_t kRuntimeDownloadFailedCaption[] = L"Download Error";
inline constexpr wchar_t kRuntimeStillMissingText[] =
    L"WebView2 installation may have failed.\nPlease restart the application.";
inline constexpr wchar_t kRuntimeStillMissingCaption[] = L"Installation";

// The executable's folder: its path cut before the last '\' or '/'; the whole path when it has neither.
std::wstring ExecutableFolderOf(const std::wstring& executablePath);
// executable folder + "\WebView2Runtime"
std::wstring FixedRuntimeFolder(const std::wstring& executableFolder);
// fixed runtime folder + "\msedgewebview2.exe"
std::wstring FixedRuntimeMarker(const std::wstring& executableFolder);
// The temporary folder (which ends in a separator) + "WebView2Installer.exe".
std::wstring RuntimeInstallerFile(const std::wstring& tempFolder);
