#pragma once
// Pure rules between the DevTools protocol and the WebView2 API: error texts, resource types, headers, keys.

#include <WebView2.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace standin {

// Chromium's "net::ERR_..." text as the web error status a navigation completes with.
COREWEBVIEW2_WEB_ERROR_STATUS WebErrorStatusFromNetError(std::string_view errorText);
// A Network.ResourceType ("Document", "Image", ...) as the resource context.
COREWEBVIEW2_WEB_RESOURCE_CONTEXT ContextFromResourceType(std::string_view resourceType);
// "Name: value" lines (CRLF or LF apart) as the [{name, value}] list Fetch.fulfillRequest takes; lines without a
// colon or a name are skipped.
nlohmann::json HeaderEntries(std::wstring_view headers);
// The text of a JSON value as the page's message: "null" for none, as the runtime gives for undefined.
std::string ScriptResultJson(const nlohmann::json& remoteObject);

// A Win32 virtual key as DOM key and code values; empty key when the key has no DOM name of its own.
struct DomKey {
    std::string key;
    std::string code;
};
DomKey DomKeyFromVirtualKey(unsigned virtualKey, bool shift);

}  // namespace standin
