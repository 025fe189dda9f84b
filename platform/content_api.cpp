#include "platform/content_api.h"

#include <cmath>
#include <limits>

#include "app/scrambled_text.h"
#include "app/text_utils.h"
#include "edition_settings.h"
#include "platform/http_client.h"

namespace {

// Integers keep their low 32 bits; a fraction is cut toward zero first (beyond the 64-bit range it saturates),
// so a number gives the same id whether the server wrote it with a fraction or not. Other types give nothing.
std::optional<std::int32_t> ToContentId(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::boolean:
            return value.get<bool>() ? 1 : 0;
        case nlohmann::json::value_t::number_integer:
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(value.get<std::int64_t>()));
        case nlohmann::json::value_t::number_unsigned:
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(value.get<std::uint64_t>()));
        case nlohmann::json::value_t::number_float: {
            const double truncated = std::trunc(value.get<double>());
            std::int64_t wide = 0;
            if (truncated >= 9223372036854775807.0) {
                wide = std::numeric_limits<std::int64_t>::max();
            } else if (truncated <= -9223372036854775808.0) {
                wide = std::numeric_limits<std::int64_t>::min();
            } else {
                wide = static_cast<std::int64_t>(truncated);
            }
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(wide));
        }
        default:
            return std::nullopt;
    }
}

// Present and not null: the member's text goes to field; false for a member of another type.
bool ReadStringMember(const nlohmann::json& record, const ScrambledText& key, std::string& field) {
    const auto it = record.find(RevealText(key));
    if (it == record.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    field = it->get<std::string>();
    return true;
}

}  // namespace

std::wstring NormalizeBaseUrl(const std::wstring& text) {
    std::wstring result = text;
    while (!result.empty() && (result.back() == L'/' || result.back() == L'\\')) result.pop_back();
    if (result.empty()) return result;
    if (result.find(L"://") != std::wstring::npos) return result;
    return L"https://" + result;
}

std::string BuildContentRequestBody(const std::string& token, const std::string& linkId) {
    return RevealText(edition::kContentFormKeyToken) + UrlEncodeBytes(token) +
           RevealText(edition::kContentFormKeyLinkId) + UrlEncodeBytes(linkId);
}

std::optional<ContentData> ParseContentRecord(const std::string& body) {
    const std::optional<nlohmann::json> doc = TryParseJson(body);
    if (!doc) return std::nullopt;
    const nlohmann::json* record = &*doc;
    if (doc->is_object()) {
        const auto wrapped = doc->find(RevealText(edition::kContentWrapperKey));
        if (wrapped != doc->end() && wrapped->is_object()) record = &*wrapped;
    }
    ContentData data;
    if (!record->is_object()) return data;
    if (!ReadStringMember(*record, edition::kContentKeyType, data.type) ||
        !ReadStringMember(*record, edition::kContentKeyUrl, data.url) ||
        !ReadStringMember(*record, edition::kContentKeyVideoUrl, data.videoUrl) ||
        !ReadStringMember(*record, edition::kContentKeyWatermark, data.watermark))
        return std::nullopt;
    const auto id = record->find(RevealText(edition::kContentKeyId));
    if (id != record->end() && !id->is_null()) {
        const std::optional<std::int32_t> value = ToContentId(*id);
        if (!value) return std::nullopt;
        data.id = *value;
    }
    return data;
}

void ApplyFailureMessage(const std::string& body, const std::string& clientError, std::string& errorOut) {
    const std::optional<nlohmann::json> doc = TryParseJson(body);
    if (doc && doc->is_object()) {
        const auto message = doc->find("message");
        if (message != doc->end() && message->is_string()) errorOut = message->get<std::string>();
    }
    if (errorOut.empty() && !clientError.empty()) errorOut = clientError;
}

std::optional<ContentData> GetContentData(const std::wstring& baseUrl, const std::string& linkId,
                                          const std::string& token, std::string* errorOut) {
    try {
        HttpClient* client = GetSharedHttpClient();
        const std::wstring address = NormalizeBaseUrl(baseUrl) + RevealWide(edition::kContentEndpointPath);
        const HttpResponse response =
            client->Put(address, BuildContentRequestBody(token, linkId), L"application/x-www-form-urlencoded");
        if (!response.ok) {
            if (errorOut) ApplyFailureMessage(response.body, response.error, *errorOut);
            return std::nullopt;
        }
        return ParseContentRecord(response.body);
    } catch (...) {
        return std::nullopt;
    }
}
