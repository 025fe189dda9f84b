#include "platform/server_pins.h"

#include <gtest/gtest.h>

namespace {

const std::string kPin = "LRcU5pnkJYqFmomutld1pwOzHV/8hBZ5rrTZFN1RRXA=";

using Rules = std::vector<PinRule>;

bool SameRules(const Rules& a, const Rules& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].hostPattern != b[i].hostPattern || a[i].pins != b[i].pins) return false;
    return true;
}

std::string Describe(const std::optional<Rules>& rules) {
    if (!rules) return "rejected";
    std::string text;
    for (const PinRule& rule : *rules) {
        text += testing::PrintToString(rule.hostPattern) + " ->";
        for (const std::string& pin : rule.pins) text += " " + pin;
        text += "; ";
    }
    return text.empty() ? "no rules" : text;
}

}  // namespace

TEST(ParseServerPinList, Table) {
    const std::string p = kPin;
    struct Case {
        std::string body;
        std::optional<Rules> expected;
    };
    const Case cases[] = {
        {"[]", Rules{}},
        {R"([{"scope":"api.example.net","pins":["sha256/)" + p + R"(","B"]}])", Rules{{L"api.example.net", {p, "B"}}}},
        // Only the exact lower-case prefix is removed, and only in front of something.
        {R"([{"scope":"a","pins":["SHA256/x","sha256/","sha256/sha256/y","xsha256/z"]}])",
         Rules{{L"a", {"SHA256/x", "sha256/", "sha256/y", "xsha256/z"}}}},
        // The scope keeps its case; duplicates stay separate entries in order.
        {R"([{"scope":"Example.NET","pins":["1","1"]},{"scope":"Example.NET","pins":["2"]}])",
         Rules{{L"Example.NET", {"1", "1"}}, {L"Example.NET", {"2"}}}},
        {R"([{"scope":"\u0645.example","pins":["1"]}])", Rules{{L"\u0645.example", {"1"}}}},
        // Elements that add no rule; the others still count.
        {R"([1,"x",null,[],{"scope":"a"},{"pins":["1"]},{"scope":"b","pins":"1"},{"scope":"c","pins":[1,null,{}]},)"
         R"({"scope":"d","pins":[]},{"scope":"e","pins":null},{"scope":"ok","pins":[2,"p"],"extra":true}])",
         Rules{{L"ok", {"p"}}}},
        // A scope that is not a string fails the whole answer, but only beside "pins".
        {R"([{"scope":"ok","pins":["1"]},{"scope":null,"pins":["2"]}])", std::nullopt},
        {R"([{"scope":5,"pins":[]}])", std::nullopt},
        {R"([{"scope":5},{"scope":"ok","pins":["1"]}])", Rules{{L"ok", {"1"}}}},
        // The root must be an array.
        {R"({"scope":"a","pins":["1"]})", std::nullopt},
        {"null", std::nullopt},
        {R"("[]")", std::nullopt},
        {"3", std::nullopt},
        {"true", std::nullopt},
        {"", std::nullopt},
        {"[{]", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Rules> rules = ParseServerPinList(c.body);
        const bool same = rules.has_value() == c.expected.has_value() && (!rules || SameRules(*rules, *c.expected));
        EXPECT_TRUE(same) << c.body << "\n got: " << Describe(rules) << "\n expected: " << Describe(c.expected);
    }
}
