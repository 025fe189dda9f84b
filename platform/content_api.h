#pragma once
// The platform's content API: the content record of one content link, and the base-address rule its calls share.

#include <cstdint>
#include <optional>
#include <string>

struct ContentData {
    std::string type = "video";
    std::string url;
    std::string videoUrl;
    std::string watermark;
    std::int32_t id = 1;
};

// Strips trailing '/' and '\'; puts "https://" in front of a non-empty text without "://".
std::wstring NormalizeBaseUrl(const std::wstring& text);

// One form-encoded PUT through the shared client. Empty on any failure; then errorOut (when not null) receives the
// server's "message" or, when no answer arrived, the client's error text.
std::optional<ContentData> GetContentData(const std::wstring& baseUrl, const std::string& linkId,
                                          const std::string& token, std::string* errorOut);

// The form body: the two built-in form keys, each followed by its value percent-encoded over its UTF-8 bytes.
std::string BuildContentRequestBody(const std::string& token, const std::string& linkId);

// The record of a 2xx answer: read from the object under the wrapper key when there is one, else from the root;
// absent or null members keep their defaults. Empty when the body is not JSON or a member has a wrong type.
std::optional<ContentData> ParseContentRecord(const std::string& body);

// For a failed answer: the body's "message" when it is a JSON object whose "message" is a string, replacing
// errorOut; then, if errorOut is still empty, the client's error text.
void ApplyFailureMessage(const std::string& body, const std::string& clientError, std::string& errorOut);
