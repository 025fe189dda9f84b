#include "browser/navigation_policy.h"

#include <cwctype>
#include <mutex>
#include <vector>

#include "app/video_urls.h"
#include "edition_settings.h"

namespace {

constexpr std::wstring::size_type npos = std::wstring::npos;

// The address before its first '?' or '#'.
std::wstring BaseOf(const std::wstring& url) {
    return url.substr(0, url.find_first_of(L"?#"));
}

bool EndsWithDotted(const std::wstring& host, const std::wstring& entry) {
    return host.size() > entry.size() && host.compare(host.size() - entry.size(), npos, entry) == 0 &&
           host[host.size() - entry.size() - 1] == L'.';
}

const std::vector<std::wstring>& AllowedHosts() {
    static std::once_flag once;
    static std::vector<std::wstring>* hosts = nullptr;
    // Built once and kept until the process ends: the policy may run during the process's own teardown.
    std::call_once(once, [] { hosts = new std::vector<std::wstring>(edition::kAllowedNavigationHosts.begin(),
                                                                    edition::kAllowedNavigationHosts.end()); });
    return *hosts;
}

template <typename List>
bool ContainsAnyOf(const std::wstring& host, const List& names) {
    for (const wchar_t* name : names) {
        if (host.find(name) != npos) return true;
    }
    return false;
}

bool BothInFamily(const std::wstring& a, const std::wstring& b, bool familyA) {
    if (familyA) return ContainsAnyOf(a, edition::kVideoFamilyA) && ContainsAnyOf(b, edition::kVideoFamilyA);
    return ContainsAnyOf(a, edition::kVideoFamilyB) && ContainsAnyOf(b, edition::kVideoFamilyB);
}

}  // namespace

std::wstring GetUrlHostLower(const std::wstring& url) {
    std::wstring s = url;
    if (s.size() > 4 && s.compare(0, 5, L"blob:") == 0) s.erase(0, 5);
    const std::wstring::size_type scheme = s.find(L"://");
    if (s.size() < 3 || scheme == npos) return {};
    const std::wstring::size_type start = scheme + 3;
    const std::wstring::size_type slash = s.find(L'/', start);
    std::wstring host = s.substr(start, slash == npos ? npos : slash - start);
    const std::wstring::size_type colon = host.find(L':');
    if (colon != npos) host.resize(colon);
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

bool IsAllowedNavigationHost(const std::wstring& host) {
    if (host.empty()) return false;
    for (const std::wstring& entry : AllowedHosts()) {
        if (host == entry || EndsWithDotted(host, entry)) return true;
    }
    return false;
}

bool IsPlayerNavigationAllowed(const std::wstring& target, const std::wstring& contentUrl,
                               const std::wstring& contentType, const std::wstring& homeUrl) {
    if (target == L"about:blank") return true;
    const std::wstring contentBase = BaseOf(contentUrl);
    const std::wstring targetBase = BaseOf(target);
    if (targetBase == contentBase) return true;

    const std::wstring contentHost = GetUrlHostLower(contentUrl);
    const std::wstring targetHost = GetUrlHostLower(target);
    const std::wstring homeHost = GetUrlHostLower(homeUrl);

    if (IsZoomUrl(contentBase) && IsZoomUrl(targetBase)) return true;
    if (IsYouTubeUrl(contentBase) && IsYouTubeUrl(targetBase)) return true;
    if (IsSameSiteHost(homeHost, targetHost)) return true;
    if (IsSameSiteHost(contentHost, targetHost)) return true;
    if (targetBase.size() > contentBase.size() && targetBase.compare(0, contentBase.size(), contentBase) == 0 &&
        targetBase[contentBase.size()] == L'/') {
        return true;
    }
    if (IsAllowedNavigationHost(targetHost)) return true;
    if (contentType == L"url_direct" || contentType == L"video") {
        if (BothInFamily(contentHost, targetHost, true) || BothInFamily(contentHost, targetHost, false)) return true;
    }
    return false;
}
