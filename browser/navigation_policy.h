#pragma once
// The player's navigation policy: which top-level navigations the player's browser may make. Pure functions over the
// addresses they are given and the edition's host lists; no window, no browser.

#include <string>

// The lower-cased host of an address ("blob:" prefix dropped), the port cut off; empty without "://".
std::wstring GetUrlHostLower(const std::wstring& url);
// The last two dot-separated labels; the whole host when it has fewer.
std::wstring GetBaseDomain(const std::wstring& host);
// Equal hosts, one a sub-domain of the other, or the same last two labels.
bool IsSameSiteHost(const std::wstring& a, const std::wstring& b);
// The host is an entry of the edition's allow-list or a sub-domain of one.
bool IsAllowedNavigationHost(const std::wstring& host);

// The rules in order: about:blank, the content address (query and fragment ignored), Zoom to Zoom, YouTube to
// YouTube, the home site, the content site, below the content address, the allow-list, and for video content a video
// CDN of the content's own family. False means the navigation is to be cancelled.
bool IsPlayerNavigationAllowed(const std::wstring& target, const std::wstring& contentUrl,
                               const std::wstring& contentType, const std::wstring& homeUrl);
