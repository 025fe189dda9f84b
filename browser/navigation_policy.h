#pragma once
// The player's navigation policy: which top-level navigations the player's browser may make. Pure functions over the
// addresses they are given and the edition's host lists; no window, no browser.

#include <string>
#include <vector>

// The lower-cased host of an address as a browser reads it: the authority after a scheme and "//" (a "blob:" prefix
// dropped), without the user information before its last '@' and without the port; empty when there is none.
std::wstring GetUrlHostLower(const std::wstring& url);
// The last two dot-separated labels; the whole host when it has fewer.
std::wstring GetBaseDomain(const std::wstring& host);
// Equal hosts, one a sub-domain of the other, or the same last two labels.
bool IsSameSiteHost(const std::wstring& a, const std::wstring& b);
// The edition's navigation allow-list.
const std::vector<std::wstring>& AllowedNavigationHosts();
// The host is an entry of the allow-list or a sub-domain of one.
bool IsAllowedNavigationHost(const std::wstring& host,
                             const std::vector<std::wstring>& allowedHosts = AllowedNavigationHosts());

// The address the runtime reports for a page loaded with NavigateToString(html): a data: address of the page's UTF-8
// text in Base64.
std::wstring StringPageAddress(const std::wstring& html);

// The rules in order: about:blank or the player's own generated page (ownPage, the exact address of the page it
// loaded; empty when it loaded none), the content address (query and fragment ignored), Zoom to Zoom, YouTube to
// YouTube (by host), the home site, the content site, below the content address, the allow-list, and for video
// content a video CDN of the content's own family. False means the navigation is to be cancelled. The allow-list
// is the edition's unless a caller names another (the services' rules can only be told apart from it without one).
bool IsPlayerNavigationAllowed(const std::wstring& target, const std::wstring& contentUrl,
                               const std::wstring& contentType, const std::wstring& homeUrl,
                               const std::wstring& ownPage,
                               const std::vector<std::wstring>& allowedHosts = AllowedNavigationHosts());
