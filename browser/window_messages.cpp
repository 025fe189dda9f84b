#include "browser/window_messages.h"

#include "app/text_utils.h"
#include "app/url_rules.h"

namespace {

std::wstring Quoted(const std::wstring& word) {
    return L"\"" + word + L"\"";
}

}  // namespace

bool IsMessageOrQuoted(const std::wstring& message, const std::wstring& word) {
    return message == word || message == Quoted(word);
}

bool IsPrintRequest(const std::wstring& message) {
    return message == L"requestPrint" || message.find(Quoted(L"requestPrint")) != std::wstring::npos;
}

std::optional<std::wstring> AdoptedHomeAddress(const std::wstring& uri, const std::wstring& homeUrl,
                                                const std::wstring& platformNetDomain) {
    // The tenant-selection pages live on tenant-like hosts too, yet never name the tenant.
    if (ToLower(uri).find(L"select-tenants") != std::wstring::npos) return std::nullopt;
    const std::wstring origin = GetTenantOrigin(uri, platformNetDomain);
    if (origin.empty() || EqualsIgnoreCase(homeUrl, origin)) return std::nullopt;
    return origin;
}

std::wstring RefererFor(const std::wstring& homeUrl) {
    std::wstring value = homeUrl;
    if (!value.empty() && value.back() == L'/') value.pop_back();
    return value;
}

PlayerLoad PlayerLoadFor(const std::wstring& contentType) {
    if (contentType == L"url_direct") return PlayerLoad::Direct;
    if (contentType == L"pdf" || contentType == L"pdf_url") return PlayerLoad::Document;
    return PlayerLoad::GeneratedPage;
}
