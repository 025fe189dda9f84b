#include "webview2/standin/cdp_mapping.h"

#include <utility>

#include "webview2/standin/standin_support.h"

namespace standin {

COREWEBVIEW2_WEB_ERROR_STATUS WebErrorStatusFromNetError(std::string_view errorText) {
    static const std::pair<const char*, COREWEBVIEW2_WEB_ERROR_STATUS> kErrors[] = {
        {"net::ERR_NAME_NOT_RESOLVED", COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED},
        {"net::ERR_NAME_RESOLUTION_FAILED", COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED},
        {"net::ERR_CONNECTION_REFUSED", COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT},
        {"net::ERR_CONNECTION_FAILED", COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT},
        {"net::ERR_ADDRESS_UNREACHABLE", COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE},
        {"net::ERR_INTERNET_DISCONNECTED", COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED},
        {"net::ERR_CONNECTION_TIMED_OUT", COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT},
        {"net::ERR_TIMED_OUT", COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT},
        {"net::ERR_CONNECTION_RESET", COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET},
        {"net::ERR_CONNECTION_ABORTED", COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED},
        {"net::ERR_CONNECTION_CLOSED", COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED},
        {"net::ERR_EMPTY_RESPONSE", COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE},
        {"net::ERR_INVALID_RESPONSE", COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE},
        {"net::ERR_INVALID_HTTP_RESPONSE", COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE},
        {"net::ERR_ABORTED", COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED},
        {"net::ERR_BLOCKED_BY_CLIENT", COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED},
        {"net::ERR_TOO_MANY_REDIRECTS", COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED},
        {"net::ERR_UNSAFE_REDIRECT", COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED},
        {"net::ERR_CERT_COMMON_NAME_INVALID", COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT},
        {"net::ERR_CERT_DATE_INVALID", COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED},
        {"net::ERR_CERT_REVOKED", COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED},
        {"net::ERR_BAD_SSL_CLIENT_AUTH_CERT", COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS},
        {"net::ERR_INVALID_AUTH_CREDENTIALS", COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED},
        {"net::ERR_PROXY_AUTH_REQUESTED",
         COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED},
    };
    for (const auto& [text, status] : kErrors) {
        if (errorText == text) return status;
    }
    // Every other certificate error is an invalid certificate to the host.
    if (errorText.rfind("net::ERR_CERT_", 0) == 0 || errorText.rfind("net::ERR_SSL_", 0) == 0)
        return COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID;
    return COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
}

COREWEBVIEW2_WEB_RESOURCE_CONTEXT ContextFromResourceType(std::string_view resourceType) {
    static const std::pair<const char*, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> kTypes[] = {
        {"Document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT},
        {"Stylesheet", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
        {"Image", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
        {"Media", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA},
        {"Font", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT},
        {"Script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
        {"XHR", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST},
        {"Fetch", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
        {"TextTrack", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK},
        {"EventSource", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE},
        {"WebSocket", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET},
        {"Manifest", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST},
        {"SignedExchange", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE},
        {"Ping", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING},
        {"CSPViolationReport", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT},
    };
    for (const auto& [type, context] : kTypes) {
        if (resourceType == type) return context;
    }
    return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
}

nlohmann::json HeaderEntries(std::wstring_view headers) {
    nlohmann::json entries = nlohmann::json::array();
    size_t start = 0;
    while (start <= headers.size()) {
        size_t end = headers.find(L'\n', start);
        if (end == std::wstring_view::npos) end = headers.size();
        std::wstring_view line = headers.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
        const size_t colon = line.find(L':');
        if (colon != std::wstring_view::npos && colon > 0) {
            std::wstring_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == L' ' || value.front() == L'\t')) value.remove_prefix(1);
            entries.push_back({{"name", ToUtf8(line.substr(0, colon))}, {"value", ToUtf8(value)}});
        }
        start = end + 1;
    }
    return entries;
}

std::string ScriptResultJson(const nlohmann::json& remoteObject) {
    if (!remoteObject.is_object() || !remoteObject.contains("value")) return "null";
    return remoteObject["value"].dump();
}

DomKey DomKeyFromVirtualKey(unsigned virtualKey, bool shift) {
    static const struct {
        unsigned virtualKey;
        const char* key;
        const char* code;
    } kKeys[] = {
        {0x08, "Backspace", "Backspace"}, {0x09, "Tab", "Tab"},           {0x0D, "Enter", "Enter"},
        {0x10, "Shift", "ShiftLeft"},     {0x11, "Control", "ControlLeft"}, {0x12, "Alt", "AltLeft"},
        {0x1B, "Escape", "Escape"},       {0x20, " ", "Space"},            {0x21, "PageUp", "PageUp"},
        {0x22, "PageDown", "PageDown"},   {0x23, "End", "End"},            {0x24, "Home", "Home"},
        {0x25, "ArrowLeft", "ArrowLeft"}, {0x26, "ArrowUp", "ArrowUp"},    {0x27, "ArrowRight", "ArrowRight"},
        {0x28, "ArrowDown", "ArrowDown"}, {0x2D, "Insert", "Insert"},      {0x2E, "Delete", "Delete"},
        {0x70, "F1", "F1"},               {0x71, "F2", "F2"},              {0x72, "F3", "F3"},
        {0x73, "F4", "F4"},               {0x74, "F5", "F5"},              {0x75, "F6", "F6"},
        {0x76, "F7", "F7"},               {0x77, "F8", "F8"},              {0x78, "F9", "F9"},
        {0x79, "F10", "F10"},             {0x7A, "F11", "F11"},            {0x7B, "F12", "F12"},
    };
    for (const auto& entry : kKeys) {
        if (entry.virtualKey == virtualKey) return {entry.key, entry.code};
    }
    if (virtualKey >= 'A' && virtualKey <= 'Z') {
        const char letter = static_cast<char>(shift ? virtualKey : virtualKey - 'A' + 'a');
        return {std::string(1, letter), std::string("Key") + static_cast<char>(virtualKey)};
    }
    if (virtualKey >= '0' && virtualKey <= '9' && !shift)
        return {std::string(1, static_cast<char>(virtualKey)), std::string("Digit") + static_cast<char>(virtualKey)};
    return {};
}

}  // namespace standin
