#include "browser/navigation_policy.h"

#include <cwctype>
#include <mutex>
#include <vector>

#include "app/text_utils.h"
#include "edition_settings.h"

namespace {

constexpr std::wstring::size_type npos = std::wstring::npos;

// The address before its first '?' or '#'.
std::wstring BaseOf(const std::wstring& url) {
    return url.substr(0, url.find_first_of(L"?#"));
}

bool IsAsciiLetter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

// A letter, then letters, digits, '+', '-' and '.'.
bool IsSchemeName(const std::wstring& text) {
    if (text.empty() || !IsAsciiLetter(text[0])) return false;
    for (wchar_t c : text) {
        if (!IsAsciiLetter(c) && !(c >= L'0' && c <= L'9') && c != L'+' && c != L'-' && c != L'.') return false;
    }
    return true;
}

// The schemes whose addresses a browser reads with a backslash as a '/'.
bool IsSpecialScheme(const std::wstring& lowerScheme) {
    for (const wchar_t* name : {L"http", L"https", L"ws", L"wss", L"ftp", L"file"}) {
        if (lowerScheme == name) return true;
    }
    return false;
}

bool EndsWithDotted(const std::wstring& host, const std::wstring& entry) {
    return host.size() > entry.size() && host.compare(host.size() - entry.size(), npos, entry) == 0 &&
           host[host.size() - entry.size() - 1] == L'.';
}

template <typename List>
bool ContainsAnyOf(const std::wstring& host, const List& names) {
    for (const wchar_t* name : names) {
        if (host.find(name) != npos) return true;
    }
    return false;
}

bool IsHostOf(const std::wstring& host, const wchar_t* domain) {
    return host == domain || EndsWithDotted(host, domain);
}

// By the host alone: the service's domain in a path or a query does not make an address the service's.
bool IsZoomHost(const std::wstring& host) {
    return IsHostOf(host, edition::kZoomMainDomain);
}

bool IsYouTubeHost(const std::wstring& host) {
    return IsHostOf(host, edition::kYouTubeMainDomain) || IsHostOf(host, edition::kYouTubeShortDomain);
}

bool BothInFamily(const std::wstring& a, const std::wstring& b, bool familyA) {
    if (familyA) return ContainsAnyOf(a, edition::kVideoFamilyA) && ContainsAnyOf(b, edition::kVideoFamilyA);
    return ContainsAnyOf(a, edition::kVideoFamilyB) && ContainsAnyOf(b, edition::kVideoFamilyB);
}

}  // namespace

std::wstring GetUrlHostLower(const std::wstring& url) {
    std::wstring s = url;
    // A blob's origin is the address after its prefix; schemes are read without case, as the browser reads them.
    if (s.size() > 4 && EqualsIgnoreCase(s.substr(0, 5), L"blob:")) s.erase(0, 5);
    // Only an address that begins with a scheme and "//" has an authority: a "://" further on (in a data: page's
    // text, a query or a fragment) names no host.
    const std::wstring::size_type colon = s.find(L':');
    if (colon == npos || !IsSchemeName(s.substr(0, colon)) || s.compare(colon + 1, 2, L"//") != 0) return {};
    const std::wstring::size_type start = colon + 3;
    // The authority ends as the browser ends it: at the path, the query or the fragment, and for the web's own
    // schemes at a backslash too.
    const wchar_t* ends = IsSpecialScheme(ToLower(s.substr(0, colon))) ? L"/?#\\" : L"/?#";
    const std::wstring::size_type end = s.find_first_of(ends, start);
    std::wstring host = s.substr(start, end == npos ? npos : end - start);
    // User information before the last '@' is no part of the host: "https://allowed.example:pw@evil.example/" goes
    // to evil.example.
    if (const std::wstring::size_type at = host.rfind(L'@'); at != npos) host.erase(0, at + 1);
    // The port goes; an IPv6 literal keeps the colons inside its brackets.
    const std::wstring::size_type portFrom = !host.empty() && host[0] == L'[' ? host.find(L']') : 0;
    if (portFrom != npos) {
        if (const std::wstring::size_type port = host.find(L':', portFrom); port != npos) host.resize(port);
    }
    for (wchar_t& c : host) c = static_cast<wchar_t>(std::towlower(c));
    return host;
}

std::wstring GetBaseDomain(const std::wstring& host) {
    const std::wstring::size_type last = host.rfind(L'.');
    if (last == npos || last == 0) return host;
    const std::wstring::size_type before = host.rfind(L'.', last - 1);
    if (before == npos) return host;
    return host.substr(before + 1);
}

bool IsSameSiteHost(const std::wstring& a, const std::wstring& b) {
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    if (b.size() < a.size() && EndsWithDotted(a, b)) return true;
    if (a.size() < b.size() && EndsWithDotted(b, a)) return true;
    return GetBaseDomain(a) == GetBaseDomain(b);
}

const std::vector<std::wstring>& AllowedNavigationHosts() {
    static std::once_flag once;
    static std::vector<std::wstring>* hosts = nullptr;
    // Built once and kept until the process ends: the policy may run during the process's own teardown.
    std::call_once(once, [] { hosts = new std::vector<std::wstring>(edition::kAllowedNavigationHosts.begin(),
                                                                    edition::kAllowedNavigationHosts.end()); });
    return *hosts;
}

bool IsAllowedNavigationHost(const std::wstring& host, const std::vector<std::wstring>& allowedHosts) {
    if (host.empty()) return false;
    for (const std::wstring& entry : allowedHosts) {
        if (host == entry || EndsWithDotted(host, entry)) return true;
    }
    return false;
}

std::wstring StringPageAddress(const std::wstring& html) {
    const std::string text = WideToUtf8(html);
    return L"data:text/html;charset=utf-8;base64," + Utf8ToWide(Base64Encode(ByteVector(text.begin(), text.end())));
}

bool IsPlayerNavigationAllowed(const std::wstring& target, const std::wstring& contentUrl,
                               const std::wstring& contentType, const std::wstring& homeUrl,
                               const std::wstring& ownPage, const std::vector<std::wstring>& allowedHosts) {
    if (target == L"about:blank") return true;
    // Exactly the page the player generated: any other data: page is refused below, as it names no host.
    if (!ownPage.empty() && target == ownPage) return true;
    const std::wstring contentBase = BaseOf(contentUrl);
    const std::wstring targetBase = BaseOf(target);
    if (targetBase == contentBase) return true;

    const std::wstring contentHost = GetUrlHostLower(contentUrl);
    const std::wstring targetHost = GetUrlHostLower(target);
    const std::wstring homeHost = GetUrlHostLower(homeUrl);

    if (IsZoomHost(contentHost) && IsZoomHost(targetHost)) return true;
    if (IsYouTubeHost(contentHost) && IsYouTubeHost(targetHost)) return true;
    if (IsSameSiteHost(homeHost, targetHost)) return true;
    if (IsSameSiteHost(contentHost, targetHost)) return true;
    if (targetBase.size() > contentBase.size() && targetBase.compare(0, contentBase.size(), contentBase) == 0 &&
        targetBase[contentBase.size()] == L'/') {
        return true;
    }
    if (IsAllowedNavigationHost(targetHost, allowedHosts)) return true;
    if (contentType == L"url_direct" || contentType == L"video") {
        if (BothInFamily(contentHost, targetHost, true) || BothInFamily(contentHost, targetHost, false)) return true;
    }
    return false;
}
