#include "platform/http_rules.h"

#include "app/text_utils.h"
#include "app/url_rules.h"

bool IsLoopbackHttpAllowed(const std::wstring& url) {
    const std::wstring host = ParseStrictHost(url);
    return host == L"localhost" || host == L"127.0.0.1";
}

HeaderMap ApplySecretHeaderRule(HeaderMap headers, const std::wstring& url, const std::wstring& homeUrl) {
    if (IsPlatformUrl(url, homeUrl)) return headers;
    std::erase_if(headers, [](const auto& header) { return ToLower(header.first) == L"x-secret"; });
    return headers;
}

std::string PreflightFailureText(const std::wstring& host) {
    return "Pre-flight SSL Pin validation FAILED for " + WideToUtf8(host) + ". MITM Attack Prevented!";
}

std::string RequestPinFailureText(const std::wstring& host) {
    return "SSL Pin validation FAILED for " + WideToUtf8(host);
}

std::string WinHttpFailureText(const char* stage, unsigned long errorNumber) {
    return std::string(stage) + " failed: " + std::to_string(errorNumber);
}
