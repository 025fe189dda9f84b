#include "platform/server_pins.h"

#include "app/scrambled_text.h"
#include "app/text_utils.h"
#include "edition_settings.h"
#include "platform/cert_pinning.h"
#include "platform/http_client.h"

namespace {

constexpr char kPinPrefix[] = "sha256/";
constexpr std::size_t kPinPrefixLength = sizeof kPinPrefix - 1;

}  // namespace

std::optional<std::vector<PinRule>> ParseServerPinList(const std::string& body) {
    const std::optional<nlohmann::json> doc = TryParseJson(body);
    if (!doc || !doc->is_array()) return std::nullopt;
    std::vector<PinRule> rules;
    for (const nlohmann::json& element : *doc) {
        if (!element.is_object()) continue;
        const auto scope = element.find("scope");
        const auto pins = element.find("pins");
        if (scope == element.end() || pins == element.end()) continue;
        if (!scope->is_string()) return std::nullopt;
        PinRule rule;
        rule.hostPattern = Utf8ToWide(scope->get<std::string>());
        if (pins->is_array()) {
            for (const nlohmann::json& item : *pins) {
                if (!item.is_string()) continue;
                std::string pin = item.get<std::string>();
                // Exactly "sha256/" is kept as it is: it is not a prefix of anything.
                if (pin.size() > kPinPrefixLength && pin.compare(0, kPinPrefixLength, kPinPrefix) == 0)
                    pin.erase(0, kPinPrefixLength);
                rule.pins.push_back(std::move(pin));
            }
        }
        if (!rule.pins.empty()) rules.push_back(std::move(rule));
    }
    return rules;
}

bool FetchServerPins() {
    try {
        HttpClient client;
        client.DisableProxy();
        client.SetDefaultHeader(L"X-Secret", RevealWide(edition::kPinApiHeaderValue));
        const HttpResponse response = client.Get(RevealWide(edition::kPinEndpoint));
        if (!response.ok) return false;
        const std::optional<std::vector<PinRule>> serverRules = ParseServerPinList(response.body);
        if (!serverRules) return false;
        std::vector<PinRule> table = BuildDefaultPins();
        table.insert(table.end(), serverRules->begin(), serverRules->end());
        SetPins(table);
        return true;
    } catch (...) {
        return false;
    }
}
