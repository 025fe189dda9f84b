#pragma once
// The content link: "orvel-quint:" followed by three encrypted envelopes (access value, content-link id or direct
// address, tenant domain), resolved into AppConfig's content fields.

#include <string>
#include <vector>

// True when AppConfig holds the content to show; false with a short UTF-8 error code in errorOut.
bool ParseSchemeArgs(const std::wstring& link, std::string& errorOut);

// The payload's ':'-separated parts after decoding, cutting the scheme text (any case) and the slashes around it.
std::vector<std::wstring> SplitLinkPayload(const std::wstring& link, const std::wstring& schemeName);

// Every trailing '/' and '\' removed.
std::string TrimTrailingSlashes(std::string text);
