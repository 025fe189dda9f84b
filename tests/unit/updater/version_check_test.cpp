#include "updater/version_check.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/scrambled_text.h"
#include "edition_settings.h"

namespace {

constexpr double kCurrent = 4.16;

void ExpectResult(const UpdateCheckResult& result, bool available, bool required, const std::wstring& link) {
    EXPECT_EQ(result.available, available);
    EXPECT_EQ(result.required, required);
    EXPECT_EQ(result.link, link);
}

}  // namespace

TEST(ParseVersionAnswer, ServerAnswers) {
    struct Case {
        const char* body;
        bool available;
        bool required;
        const wchar_t* link;
    };
    const Case cases[] = {
        // version: equal, older, newer, compared as plain doubles
        {R"({"version": "4.16.0", "is_required": 1, "link": "https://x.test/a"})", false, false, L""},
        {R"({"version": 4.16, "is_required": "1"})", false, false, L""},
        {R"({"version": "4.15", "link": "https://x.test/a"})", false, false, L""},
        {R"({"version": "4.16.1", "is_required": 1})", false, false, L""},
        {R"({"version": "4.9", "link": "https://x.test/a"})", true, false, L"https://x.test/a"},
        {R"({"version": 5})", true, false, L""},
        {R"({"version": 5, "link": "https://x.test/ملف.exe"})", true, false, L"https://x.test/\u0645\u0644\u0641.exe"},
        {R"({"version": "  4.17 beta"})", true, false, L""},
        {R"({"version": "+5"})", true, false, L""},
        {R"({"version": "5e0"})", true, false, L""},
        {R"({"version": "-5"})", false, false, L""},
        // is_required: a number truncated toward zero, or exactly the string "1"
        {R"({"version": 5, "is_required": "1"})", true, true, L""},
        {R"({"version": 5, "is_required": 1})", true, true, L""},
        {R"({"version": 5, "is_required": 1.5})", true, true, L""},
        {R"({"version": 5, "is_required": 1.99})", true, true, L""},
        {R"({"version": 5, "is_required": 0.99})", true, false, L""},
        {R"({"version": 5, "is_required": -1})", true, false, L""},
        {R"({"version": 5, "is_required": true})", true, false, L""},
        {R"({"version": 5, "is_required": "true"})", true, false, L""},
        {R"({"version": 5, "is_required": " 1"})", true, false, L""},
        {R"({"version": 5, "is_required": 0})", true, false, L""},
        {R"({"version": 5, "is_required": null})", true, false, L""},
        {R"({"version": 5, "is_required": 4294967297})", true, false, L""},
        // link: only a string counts
        {R"({"version": 5, "link": 7})", true, false, L""},
        {R"({"version": 5, "link": ["https://x.test/a"]})", true, false, L""},
        {R"({"version": 5, "link": null, "is_required": 1})", true, true, L""},
        // no usable version: the defaults
        {R"([{"version": 5}])", false, false, L""},
        {R"({"is_required": 1, "link": "https://x.test/a"})", false, false, L""},
        {R"({"version": "v5", "is_required": 1})", false, false, L""},
        {R"({"version": "inf"})", false, false, L""},
        {R"({"version": "nan"})", false, false, L""},
        {R"({"version": "0x10"})", false, false, L""},
        {R"({"version": "1e999"})", false, false, L""},
        {R"({"version": true})", false, false, L""},
        {R"({"version": null})", false, false, L""},
        {R"({"version": {"major": 5}})", false, false, L""},
        {R"("5")", false, false, L""},
        {"", false, false, L""},
        {"<html>502</html>", false, false, L""},
        {R"({"version": 5,})", false, false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ExpectResult(ParseVersionAnswer(kCurrent, c.body), c.available, c.required, c.link);
    }
}

TEST(ParseVersionAnswer, NotANumberCurrentVersionNeverUpdates) {
    ExpectResult(ParseVersionAnswer(std::numeric_limits<double>::quiet_NaN(), R"({"version": 99})"), false, false,
                 L"");
}

TEST(ReadLeadingNumber, Table) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"4.16.0", 4.16},   {"5 and more", 5.0}, {" \t\n4", 4.0}, {"-2.5x", -2.5}, {"+3", 3.0},
        {".5", 0.5},        {"7.", 7.0},         {"1e3", 1000.0}, {"1E-1", 0.1},   {"2e", 2.0},
        {"2e+", 2.0},       {"1..2", 1.0},       {"", std::nullopt}, {"v4", std::nullopt}, {".", std::nullopt},
        {"-", std::nullopt}, {"inf", std::nullopt}, {"1e400", std::nullopt}, {"0x1A", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ReadLeadingNumber(c.text), c.expected);
    }
}

TEST(CurrentVersionNumber, ReadsTheLeadingNumberOrFallsBackToThree) {
    EXPECT_DOUBLE_EQ(CurrentVersionNumber(L"4.16.0"), 4.16);
    EXPECT_DOUBLE_EQ(CurrentVersionNumber(L"10"), 10.0);
    EXPECT_DOUBLE_EQ(CurrentVersionNumber(L"version 4"), 3.0);
    EXPECT_DOUBLE_EQ(CurrentVersionNumber(L""), 3.0);
    EXPECT_DOUBLE_EQ(CurrentVersionNumber(L"9e999"), 3.0);
}

TEST(BuildVersionAddress, BuiltInEndpointOrTenantWithThePath) {
    const std::wstring path = RevealWide(edition::kVersionPath);
    ASSERT_EQ(path.front(), L'/');
    EXPECT_EQ(BuildVersionAddress(L""), RevealWide(edition::kVersionEndpoint));
    EXPECT_EQ(BuildVersionAddress(L"https://orvel-quint.kembra-net.test"),
              L"https://orvel-quint.kembra-net.test" + path);
    EXPECT_EQ(BuildVersionAddress(L"orvel-quint.kembra-net.test/"), L"https://orvel-quint.kembra-net.test" + path);
    EXPECT_EQ(BuildVersionAddress(L"https://tenant.test//"), L"https://tenant.test" + path);
}

TEST(CheckForUpdate, NoAnswerMeansNoUpdate) {
    // Nothing listens on port 1; an http address elsewhere is refused by the client before any connection.
    ExpectResult(CheckForUpdate(kCurrent, L"https://127.0.0.1:1"), false, false, L"");
    ExpectResult(CheckForUpdate(kCurrent, L"http://tenant.example.net"), false, false, L"");
}
