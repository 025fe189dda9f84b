#pragma once
// Which hosts count as the platform's own, as a meeting service or as a tenant site. Pure functions.

#include <string>

// Lower-cased host of an http(s) address without port; empty when the address is not well formed.
std::wstring ParseStrictHost(const std::wstring& url);
// Exact, case-sensitive: host equals domain or ends with "." + domain.
bool IsHostOrSubdomainOf(const std::wstring& host, const std::wstring& domain);
bool IsMeetingServiceHost(const std::wstring& host);
// The platform's domains, the loopback hosts and the home address's host; never a meeting-service host.
bool IsPlatformUrl(const std::wstring& url, const std::wstring& homeUrl);
// Origin (in the address's own case) of an address that may become the home address; empty otherwise.
std::wstring GetTenantOrigin(const std::wstring& url, const std::wstring& reference);
