#include "app/url_rules.h"

#include "app/text_utils.h"
#include "edition_settings.h"

namespace {

constexpr wchar_t kHttpsPrefix[] = L"https://";
constexpr wchar_t kHttpPrefix[] = L"http://";

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool IsLoopbackHost(const std::wstring& host) {
    return host == L"localhost" || host == L"127.0.0.1";
}

bool IsHostUnit(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'-' || c == L'.';
}

bool IsValidPort(const std::wstring& port) {
    if (port.empty()) return false;
    unsigned long value = 0;
    for (wchar_t c : port) {
        if (c < L'0' || c > L'9') return false;  // a second ':' lands here too
        value = value * 10 + static_cast<unsigned long>(c - L'0');
        // Checked per digit so that a long run of digits can never overflow.
        if (value > 65535) return false;
    }
    return value != 0;
}

// The host an address names; text without "://" is read as an https address. Empty when it names none.
std::wstring HostOfAddressOrBareHost(const std::wstring& text) {
    std::wstring host = ParseStrictHost(text);
    if (!host.empty() || text.find(L"://") != std::wstring::npos) return host;
    return ParseStrictHost(kHttpsPrefix + text);
}

}  // namespace

std::wstring ParseStrictHost(const std::wstring& url) {
    const std::wstring lower = ToLower(url);

    size_t schemeLength = 0;
    if (StartsWith(lower, kHttpsPrefix)) {
        schemeLength = 8;
    } else if (StartsWith(lower, kHttpPrefix)) {
        schemeLength = 7;
    } else {
        return {};
    }

    // The backslash ends the authority as '/' does: browsers read "http://a.com\@evil" that way.
    const size_t authorityEnd = lower.find_first_of(L"/?#\\", schemeLength);
    const std::wstring authority = lower.substr(
        schemeLength, authorityEnd == std::wstring::npos ? std::wstring::npos : authorityEnd - schemeLength);
    if (authority.empty()) return {};
    if (authority.find_first_of(L"@%[") != std::wstring::npos) return {};

    const size_t colon = authority.find(L':');
    const std::wstring host = authority.substr(0, colon);
    if (host.empty() || host.front() == L'.' || host.back() == L'.') return {};
    for (wchar_t c : host) {
        if (!IsHostUnit(c)) return {};
    }
    if (host.find(L"..") != std::wstring::npos) return {};

    if (colon == std::wstring::npos) return host;
    if (!IsValidPort(authority.substr(colon + 1))) return {};
    return host;
}

bool IsHostOrSubdomainOf(const std::wstring& host, const std::wstring& domain) {
    if (host == domain) return true;
    if (host.size() <= domain.size()) return false;
    const size_t dot = host.size() - domain.size() - 1;
    return host[dot] == L'.' && host.compare(dot + 1, std::wstring::npos, domain) == 0;
}

bool IsMeetingServiceHost(const std::wstring& host) {
    for (const wchar_t* domain : edition::kMeetingServiceDomains) {
        if (IsHostOrSubdomainOf(host, domain)) return true;
    }
    return false;
}

bool IsPlatformUrl(const std::wstring& url, const std::wstring& homeUrl) {
    const std::wstring host = ParseStrictHost(url);
    if (host.empty()) return false;
    // Checked first: a meeting service never receives the platform's header, not even as the home address.
    if (IsMeetingServiceHost(host)) return false;

    for (const wchar_t* domain : {edition::kPlatformNetDomain, edition::kPlatformComDomain,
                                  edition::kAltBrandComDomain}) {
        if (IsHostOrSubdomainOf(host, domain)) return true;
    }
    if (IsLoopbackHost(host)) return true;

    const std::wstring homeHost = HostOfAddressOrBareHost(homeUrl);
    if (homeHost.empty()) return false;
    return IsHostOrSubdomainOf(host, homeHost);
}

std::wstring GetTenantOrigin(const std::wstring& url, const std::wstring& reference) {
    const std::wstring host = ParseStrictHost(url);
    if (host.empty()) return {};
    // The bare platform domain is the tenant picker itself, never a tenant.
    if (host == edition::kPlatformNetDomain) return {};
    if (IsMeetingServiceHost(host)) return {};

    // A reference that names a host must name the platform's domain; one that names none passes.
    const std::wstring refHost = HostOfAddressOrBareHost(reference);
    if (!refHost.empty() && refHost != edition::kPlatformNetDomain) return {};

    size_t cut = 0;
    if (ToLower(url.substr(0, 8)) == kHttpsPrefix) {
        cut = 8;
    } else if (StartsWith(url, kHttpPrefix) && IsLoopbackHost(host)) {
        cut = 7;
    } else {
        return {};
    }

    const size_t end = url.find_first_of(L"/?#\\", cut);
    return url.substr(0, end);
}
