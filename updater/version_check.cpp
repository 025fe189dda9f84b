#include "updater/version_check.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "app/text_utils.h"
#include "edition_settings.h"
#include "platform/content_api.h"
#include "platform/http_client.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// "version" as a number: a JSON number as it stands, a string by its leading number, anything else 0.
double ServerVersion(const nlohmann::json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return ReadLeadingNumber(value.get<std::string>()).value_or(0.0);
    return 0.0;
}

// Mandatory when the number, truncated toward zero, is 1, or the string is exactly "1". A JSON true is not.
bool IsRequired(const nlohmann::json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>() == 1;
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() == 1;
    if (value.is_number_float()) return std::trunc(value.get<double>()) == 1.0;
    if (value.is_string()) return value.get<std::string>() == "1";
    return false;
}

}  // namespace

std::optional<double> ReadLeadingNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    // from_chars takes a '-' but no '+'; a '+' is simply dropped.
    std::string number;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') number += '-';
        ++i;
    }
    bool digits = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (IsDigit(text[i])) {
            digits = true;
        } else if (text[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
        number += text[i];
    }
    if (!digits) return std::nullopt;
    // An exponent counts only when at least one digit follows it: "5e" reads as 5, as strtod has it.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) exponent += text[j++];
        const std::size_t firstDigit = j;
        while (j < text.size() && IsDigit(text[j])) exponent += text[j++];
        if (j > firstDigit) number += exponent;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

double CurrentVersionNumber(const std::wstring& versionText) {
    try {
        // Digits, signs, points and exponents are ASCII, so the UTF-8 form reads the same.
        return ReadLeadingNumber(WideToUtf8(versionText)).value_or(3.0);
    } catch (...) {
        return 3.0;
    }
}

std::wstring BuildVersionAddress(const std::wstring& baseUrl) {
    const std::wstring base = NormalizeBaseUrl(baseUrl);
    if (base.empty()) return RevealWide(edition::kVersionEndpoint);
    return base + RevealWide(edition::kVersionPath);
}

UpdateCheckResult ParseVersionAnswer(double currentVersion, const std::string& body) {
    UpdateCheckResult result;
    const std::optional<nlohmann::json> json = TryParseJson(body);
    if (!json || !json->is_object() || !json->contains("version")) return result;
    // NaN on either side compares false, so it never counts as newer.
    if (!(ServerVersion(json->at("version")) > currentVersion)) return result;
    result.available = true;
    if (const auto required = json->find("is_required"); required != json->end())
        result.required = IsRequired(*required);
    if (const auto link = json->find("link"); link != json->end() && link->is_string())
        result.link = Utf8ToWide(link->get<std::string>());
    return result;
}

UpdateCheckResult CheckForUpdate(double currentVersion, const std::wstring& baseUrl) {
    try {
        HttpClient* client = GetSharedHttpClient();
        const HttpResponse response = client->Get(BuildVersionAddress(baseUrl));
        if (!response.ok) return {};
        return ParseVersionAnswer(currentVersion, response.body);
    } catch (...) {
        // Before the answer is read nothing has been set: no update.
        return {};
    }
}
