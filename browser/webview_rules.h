#pragma once
// Pure rules of the WebView host: browser switches, creation stages and status texts, address rules of navigation,
// permissions and the resource filter, and the pin-failure code. No window, no browser: inputs are arguments.

#include <cstdint>
#include <string>

namespace WebView {

// HRESULTs spelled out so this header needs no Windows header.
inline constexpr std::int32_t kHrFail = static_cast<std::int32_t>(0x80004005u);
inline constexpr std::int32_t kHrPending = static_cast<std::int32_t>(0x8000000Au);
inline constexpr std::int32_t kHrAbort = static_cast<std::int32_t>(0x80004004u);
inline constexpr std::int32_t kHrInvalidArg = static_cast<std::int32_t>(0x80070057u);

// Stage names of a creation attempt; they reach the failure text.
namespace Stage {
inline constexpr wchar_t kCreateUserDataFolder[] = L"CreateUserDataFolder";
inline constexpr wchar_t kUserDataFolderWriteTest[] = L"UserDataFolderWriteTest";
inline constexpr wchar_t kSetUserDataFolderOverride[] = L"SetUserDataFolderOverride";
inline constexpr wchar_t kSetBrowserFolderOverride[] = L"SetBrowserFolderOverride";
inline constexpr wchar_t kCreateEnvironmentCall[] = L"CreateEnvironmentCall";
inline constexpr wchar_t kPending[] = L"Pending";
inline constexpr wchar_t kCreateEnvironmentCallback[] = L"CreateEnvironmentCallback";
inline constexpr wchar_t kCreateControllerCall[] = L"CreateControllerCall";
inline constexpr wchar_t kCreateControllerCallback[] = L"CreateControllerCallback";
inline constexpr wchar_t kGetCoreWebView2[] = L"GetCoreWebView2";
inline constexpr wchar_t kRegisterWebResourceRequested[] = L"RegisterWebResourceRequested";
inline constexpr wchar_t kComplete[] = L"Complete";
inline constexpr wchar_t kInitializationMessagePump[] = L"InitializationMessagePump";
inline constexpr wchar_t kApplicationQuitDuringInitialization[] = L"ApplicationQuitDuringInitialization";
}  // namespace Stage

inline constexpr wchar_t kInvalidInitializeArgumentsText[] = L"Invalid parent window or user-data folder.";
inline constexpr wchar_t kEvergreenRuntime[] = L"Evergreen";
inline constexpr wchar_t kFixedRuntime[] = L"Fixed";

// "--disable-web-security --disable-site-isolation-trials --autoplay-policy=no-user-gesture-required
// --no-proxy-server"
std::wstring BuildBrowserArguments();
// The edition's head text, one blank, then the switches.
std::wstring JoinBrowserArguments(const std::wstring& head, const std::wstring& switches);

// HRESULT_FROM_WIN32 of a GetLastError value; E_FAIL when that gives no failure (error 0).
std::int32_t HResultFromWin32Error(std::uint32_t error);
// "0x" and eight upper-case hexadecimal digits.
std::wstring FormatHResult(std::int32_t hr);

// Folder of attempt n: the base folder for 0, else base + "_Recovery_" + tag + "_" + n.
std::wstring AttemptUserDataFolder(const std::wstring& baseFolder, const std::wstring& recoveryTag, int attempt);
// base + "_Fixed_Env6" with a fixed runtime, else base + "_Evergreen_Env6".
std::wstring BaseUserDataFolder(const std::wstring& userDataFolder, bool fixedRuntime);

// The outcome of the failed attempts of one Initialize call.
struct FailureRecord {
    std::int32_t lastHr = kHrFail;
    std::wstring lastStage;
    std::wstring lastUserDataFolder;
    bool firstRecorded = false;
    std::int32_t firstHr = kHrFail;
    std::wstring firstStage;
};

// A non-negative hr is recorded as E_FAIL: a failed attempt never reads as success.
void RecordAttemptFailure(FailureRecord& record, const std::wstring& stage, std::int32_t hr,
                          const std::wstring& userDataFolder);
// The error that Initialize reports after every attempt failed: the first failure's HRESULT when there was one.
std::int32_t FailureError(const FailureRecord& record);
std::wstring BuildInitFailureText(const FailureRecord& record, const std::wstring& runtimeKind,
                                  const std::wstring& runtimeVersion);
std::wstring BuildInitSuccessText(const std::wstring& runtimeKind, const std::wstring& runtimeVersion,
                                  const std::wstring& userDataFolder);

// A plain-http address of a platform host other than localhost and 127.0.0.1.
bool IsInsecurePlatformUrl(const std::wstring& url, const std::wstring& homeUrl);
// What a page may have of the microphone and the camera.
enum class MediaPermission {
    Allow,  // a loopback address, or an https address of the platform's own domains or of a meeting service
    Ask,    // an https address of the home site outside the platform's domains: the student decides
    Deny,   // everything else
};
// The home address is whatever site the init screen last adopted, so it alone never grants the devices.
MediaPermission MediaPermissionFor(const std::wstring& url, const std::wstring& homeUrl);

// lowerUrl already lower-cased: holds one of the platform's service-worker script paths.
bool IsServiceWorkerScriptUrl(const std::wstring& lowerUrl);
// The explicit port, else 443 for https and 80 for http; 0 when the address has no strict host.
std::uint16_t GetUrlPort(const std::wstring& url);

// "MITM_PIN_" + the host in UTF-8, cut to its first 100 bytes.
std::string BuildPinFailureCode(const std::wstring& host);

}  // namespace WebView
