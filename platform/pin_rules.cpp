#include "platform/pin_rules.h"

#include "app/text_utils.h"
#include "edition_settings.h"

namespace {

// "api.example.net." names the same host as "api.example.net" (the root label written out); DNS and TLS take both.
std::wstring ComparableHost(const std::wstring& host) {
    std::wstring h = ToLower(host);
    if (!h.empty() && h.back() == L'.') h.pop_back();
    return h;
}

}  // namespace

std::optional<PinRule> MatchPinRule(const std::vector<PinRule>& rules, const std::wstring& host) {
    const std::wstring h = ComparableHost(host);
    const PinRule* best = nullptr;
    std::size_t bestLength = 0;
    for (const PinRule& rule : rules) {
        const std::wstring p = ComparableHost(rule.hostPattern);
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
    return EndsWith(ComparableHost(host), edition::kPlatformNetDomain, false);
}
