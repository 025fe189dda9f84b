#pragma once
// Pure rules of the two windows: which web messages they act on, the init screen's tenant rule, the player's
// Referer value and how it opens each content type. No window, no browser.

#include <optional>
#include <string>

// The word itself, or the word in double quotes as JSON writes a string; exact and case-sensitive.
bool IsMessageOrQuoted(const std::wstring& message, const std::wstring& word);
// "requestPrint", its quoted form, or any text holding the quoted form (the JSON of an object with it as a value).
bool IsPrintRequest(const std::wstring& message);

// The home address that a navigation of the init screen to uri gives: the tenant origin of uri when it differs
// from homeUrl other than in letter case; nothing for tenant-selection pages, the bare platform domain, meeting
// services and addresses that are not https (or plain http on loopback).
std::optional<std::wstring> AdoptedHomeAddress(const std::wstring& uri, const std::wstring& homeUrl,
                                                const std::wstring& platformNetDomain);

// The home address without one trailing '/'; empty means no Referer is set.
std::wstring RefererFor(const std::wstring& homeUrl);

enum class PlayerLoad {
    Direct,         // "url_direct": the address itself, with the custom page script when there is one
    Document,       // "pdf", "pdf_url": the address under the watermark and the print button
    GeneratedPage,  // every other type: framed in the generated page
};
// Exact comparison: the same words in capitals are other types.
PlayerLoad PlayerLoadFor(const std::wstring& contentType);
