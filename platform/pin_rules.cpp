#include "platform/pin_rules.h"

#include "app/text_utils.h"
#include "edition_settings.h"

std::optional<PinRule> MatchPinRule(const std::vector<PinRule>& rules, const std::wstring& host) {
    const std::wstring h = ToLower(host);
    const PinRule* best = nullptr;
    std::size_t bestLength = 0;
    for (const PinRule& rule : rules) {
        const std::wstring p = ToLower(rule.hostPattern);
        if (h == p) return rule;
        if (p.size() > bestLength && EndsWith(h, L"." + p, false)) {
            best = &rule;
            bestLength = p.size();
        }
    }
    if (best) return *best;
    return std::nullopt;
}

bool IsPlatformNetHost(const std::wstring& host) {
    return EndsWith(ToLower(host), edition::kPlatformNetDomain, false);
}
