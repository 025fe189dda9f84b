#include "platform/pin_rules.h"

#include <gtest/gtest.h>

#include "tests/unit/support/test_text.h"

#include "edition_settings.h"

namespace {

// Each rule carries its own position as its single pin, so a result names the rule that won.
std::vector<PinRule> Table(std::initializer_list<const wchar_t*> patterns) {
    std::vector<PinRule> rules;
    for (const wchar_t* pattern : patterns) rules.push_back({pattern, {std::to_string(rules.size())}});
    return rules;
}

}  // namespace

TEST(MatchPinRule, Table) {
    struct Case {
        std::vector<PinRule> rules;
        const wchar_t* host;
        const char* winner;  // nullptr: no rule applies
    };
    const Case cases[] = {
        // An exact rule beats every parent pattern, wherever it stands; of two exact rules the earlier wins.
        {Table({L"example.net", L"api.example.net"}), L"api.example.net", "1"},
        {Table({L"api.example.net", L"example.net"}), L"api.example.net", "0"},
        {Table({L"net", L"API.example.net", L"api.example.net"}), L"api.example.net", "1"},
        // The longest parent wins, of equally long ones the earlier.
        {Table({L"net", L"example.net", L"a.example.net"}), L"x.a.example.net", "2"},
        {Table({L"a.example.net", L"example.net"}), L"x.a.example.net", "0"},
        {Table({L"example.net", L"EXAMPLE.NET"}), L"www.example.net", "0"},
        // Case folds on both sides.
        {Table({L"Example.NET"}), L"WWW.example.net", "0"},
        {Table({L"example.net"}), L"EXAMPLE.net", "0"},
        // One trailing '.' (the root label) names the same host, on both sides; a second one does not.
        {Table({L"example.net", L"api.example.net"}), L"api.example.net.", "1"},
        {Table({L"example.net"}), L"www.example.net.", "0"},
        {Table({L"example.net."}), L"www.example.net", "0"},
        {Table({L"example.net"}), L"example.net.", "0"},
        {Table({L"example.net"}), L"www.example.net..", nullptr},
        // A parent pattern matches only after a '.'.
        {Table({L"example.net"}), L"badexample.net", nullptr},
        {Table({L"example.net"}), L"example.net.evil", nullptr},
        {Table({L"www.example.net"}), L"example.net", nullptr},
        {Table({}), L"example.net", nullptr},
        {Table({L""}), L"example.net", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<PinRule> rule = MatchPinRule(c.rules, c.host);
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.host)));
        if (!c.winner) {
            EXPECT_FALSE(rule.has_value());
            continue;
        }
        ASSERT_TRUE(rule.has_value());
        EXPECT_EQ(rule->pins, std::vector<std::string>{c.winner});
    }
}

TEST(MatchPinRule, ReturnsTheRuleAsStored) {
    const std::vector<PinRule> rules = {{L"Example.NET", {"pinA", "pinB"}}};
    const std::optional<PinRule> rule = MatchPinRule(rules, L"example.net");
    ASSERT_TRUE(rule.has_value());
    EXPECT_EQ(rule->hostPattern, L"Example.NET");
    EXPECT_EQ(rule->pins, (std::vector<std::string>{"pinA", "pinB"}));
}

TEST(IsPlatformNetHost, PlainSuffixOfTheLowerCasedHost) {
    const std::wstring domain = edition::kPlatformNetDomain;
    struct Case {
        std::wstring host;
        bool expected;
    };
    const Case cases[] = {
        {domain, true},
        {L"api." + domain, true},
        {L"api." + domain + L".", true},  // the same host with its root label
        {domain + L"..", false},
        {L"API." + AsciiUpper(domain), true},
        {L"evil" + domain, true},  // no '.' boundary: any host that merely ends with the domain counts
        {domain + L".evil.example", false},
        {domain.substr(1), false},
        {L"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsPlatformNetHost(c.host), c.expected) << testing::PrintToString(c.host);
}
