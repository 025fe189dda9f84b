#include "browser/webview_rules.h"

#include <cstdio>

#include "app/text_utils.h"
#include "app/url_rules.h"
#include "edition_settings.h"

namespace WebView {
namespace {

struct BrowserSwitch {
    const wchar_t* name;
    const wchar_t* value;  // null: a switch without a value
};

constexpr BrowserSwitch kBrowserSwitches[] = {
    {L"disable-web-security", nullptr},
    {L"disable-site-isolation-trials", nullptr},
    {L"autoplay-policy", L"no-user-gesture-required"},
    {L"no-proxy-server", nullptr},
};

// The meeting-service domains come in a fixed order; the fourth, Zoom's user-content domain, serves files rather than
// meetings and gets no microphone or camera.
constexpr std::size_t kZoomUserContentIndex = 3;

constexpr const wchar_t* kServiceWorkerScriptPaths[] = {L"/front/sw.js", L"/select-tenants-sw.js", L"/front/workbox-"};

constexpr std::size_t kMaxPinFailureCodeBytes = 100;

bool IsLoopbackHost(const std::wstring& host) {
    return host == L"localhost" || host == L"127.0.0.1";
}

const wchar_t* UnknownIfEmpty(const std::wstring& stage) {
    return stage.empty() ? L"unknown stage" : stage.c_str();
}

std::wstring RuntimeDescription(const std::wstring& runtimeKind, const std::wstring& runtimeVersion) {
    return runtimeVersion.empty() ? runtimeKind : runtimeKind + L" " + runtimeVersion;
}

}  // namespace

std::wstring BuildBrowserArguments() {
    std::wstring text;
    for (const BrowserSwitch& entry : kBrowserSwitches) {
        if (!text.empty()) text += L' ';
        text += L"--";
        text += entry.name;
        if (entry.value) {
            text += L'=';
            text += entry.value;
        }
    }
    return text;
}

std::wstring JoinBrowserArguments(const std::wstring& head, const std::wstring& switches) {
    return head + L" " + switches;
}

std::int32_t HResultFromWin32Error(std::uint32_t error) {
    // As HRESULT_FROM_WIN32: a value that already reads as a failure HRESULT passes unchanged.
    const auto asResult = static_cast<std::int32_t>(error);
    const std::int32_t hr = asResult <= 0 ? asResult : static_cast<std::int32_t>(0x80070000u | (error & 0xFFFFu));
    return hr < 0 ? hr : kHrFail;
}

std::wstring FormatHResult(std::int32_t hr) {
    wchar_t text[11];
    std::swprintf(text, 11, L"0x%08X", static_cast<unsigned int>(hr));
    return text;
}

std::wstring AttemptUserDataFolder(const std::wstring& baseFolder, const std::wstring& recoveryTag, int attempt) {
    if (attempt == 0) return baseFolder;
    return baseFolder + L"_Recovery_" + recoveryTag + L"_" + std::to_wstring(attempt);
}

std::wstring BaseUserDataFolder(const std::wstring& userDataFolder, bool fixedRuntime) {
    return userDataFolder + (fixedRuntime ? L"_Fixed_Env6" : L"_Evergreen_Env6");
}

void RecordAttemptFailure(FailureRecord& record, const std::wstring& stage, std::int32_t hr,
                          const std::wstring& userDataFolder) {
    const std::int32_t h = hr < 0 ? hr : kHrFail;
    record.lastHr = h;
    record.lastStage = stage;
    record.lastUserDataFolder = userDataFolder;
    if (!record.firstRecorded) {
        record.firstRecorded = true;
        record.firstHr = h;
        record.firstStage = stage;
    }
}

std::int32_t FailureError(const FailureRecord& record) {
    return record.firstRecorded ? record.firstHr : record.lastHr;
}

std::wstring BuildInitFailureText(const FailureRecord& record, const std::wstring& runtimeKind,
                                  const std::wstring& runtimeVersion) {
    std::wstring text = L"WebView2 initialization failed. First=";
    text += FormatHResult(FailureError(record));
    text += L" at ";
    text += UnknownIfEmpty(record.firstStage);
    text += L"; last=";
    text += FormatHResult(record.lastHr);
    text += L" at ";
    text += UnknownIfEmpty(record.lastStage);
    text += L"; runtime=";
    text += RuntimeDescription(runtimeKind, runtimeVersion);
    text += L"; lastUserData=";
    text += record.lastUserDataFolder;
    return text;
}

std::wstring BuildInitSuccessText(const std::wstring& runtimeKind, const std::wstring& runtimeVersion,
                                  const std::wstring& userDataFolder) {
    return L"WebView2 initialized with " + RuntimeDescription(runtimeKind, runtimeVersion) + L"; userData=" +
           userDataFolder;
}

bool IsInsecurePlatformUrl(const std::wstring& url, const std::wstring& homeUrl) {
    const std::wstring host = ParseStrictHost(url);
    if (host.empty() || IsLoopbackHost(host)) return false;
    if (url.size() < 7 || ToLower(url.substr(0, 7)) != L"http://") return false;
    return IsPlatformUrl(L"https://" + host, homeUrl);
}

MediaPermission MediaPermissionFor(const std::wstring& url, const std::wstring& homeUrl) {
    const std::wstring host = ParseStrictHost(url);
    if (host.empty()) return MediaPermission::Deny;
    if (IsLoopbackHost(host)) return MediaPermission::Allow;
    if (url.size() < 8 || ToLower(url.substr(0, 8)) != L"https://") return MediaPermission::Deny;
    // Without a home address only the platform's own domains count.
    if (IsPlatformUrl(url, L"")) return MediaPermission::Allow;
    for (std::size_t i = 0; i < edition::kMeetingServiceDomains.size(); ++i) {
        if (i != kZoomUserContentIndex && IsHostOrSubdomainOf(host, edition::kMeetingServiceDomains[i])) {
            return MediaPermission::Allow;
        }
    }
    return IsPlatformUrl(url, homeUrl) ? MediaPermission::Ask : MediaPermission::Deny;
}

bool IsServiceWorkerScriptUrl(const std::wstring& lowerUrl) {
    for (const wchar_t* path : kServiceWorkerScriptPaths) {
        if (lowerUrl.find(path) != std::wstring::npos) return true;
    }
    return false;
}

std::uint16_t GetUrlPort(const std::wstring& url) {
    if (ParseStrictHost(url).empty()) return 0;
    const bool https = url.size() >= 8 && ToLower(url.substr(0, 5)) == L"https";
    const std::size_t authorityStart = https ? 8 : 7;
    const std::size_t end = url.find_first_of(L"/?#\\", authorityStart);
    const std::size_t colon = url.find(L':', authorityStart);
    if (colon != std::wstring::npos && (end == std::wstring::npos || colon < end)) {
        // ParseStrictHost has checked these are digits worth 1 to 65535; leading zeros are allowed.
        std::uint32_t value = 0;
        const std::size_t stop = end == std::wstring::npos ? url.size() : end;
        for (std::size_t i = colon + 1; i < stop; ++i) {
            value = (value * 10 + static_cast<std::uint32_t>(url[i] - L'0')) % 65536u;
        }
        return static_cast<std::uint16_t>(value);
    }
    return https ? 443 : 80;
}

std::string BuildPinFailureCode(const std::wstring& host) {
    std::string code = "MITM_PIN_" + WideToUtf8(host);
    if (code.size() > kMaxPinFailureCodeBytes) code.resize(kMaxPinFailureCodeBytes);
    return code;
}

}  // namespace WebView
