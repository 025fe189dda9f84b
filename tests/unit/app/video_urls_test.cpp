/*
 * Checks how YouTube addresses are rewritten to the embed form and how YouTube and Zoom addresses
 * are recognised. NormalizeYouTubeUrl adds the percent-encoded home address as an origin parameter
 * and returns what it does not recognise unchanged. It reads the home address from the shared
 * application configuration, so its tests run in a fixture that sets that value before each test
 * and puts the old one back afterwards. The two recognisers need no configuration and are tested
 * without the fixture.
 */
#include "app/video_urls.h"

#include <gtest/gtest.h>

#include "tests/unit/support/test_text.h"

#include <string>
#include <vector>

#include "app/app_config.h"
#include "edition_settings.h"

namespace {

// kMain has no slash at its end, so the rows add one with the path. kShort and kEmbed already end
// in one and take the id directly.
const std::wstring kMain = L"https://www." + std::wstring(edition::kYouTubeMainDomain);
const std::wstring kShort = L"https://" + std::wstring(edition::kYouTubeShortDomain) + L"/";
const std::wstring kEmbed = L"https://" + std::wstring(edition::kYouTubeEmbedHost) + L"/embed/";
const std::wstring kZoom = edition::kZoomMainDomain;

// The home address and its percent-encoded form, worked out by hand.
const std::wstring kHome = L"https://Tenant-1.example.org/a_b~c.d?x=1&y";
// Letters, digits, '-', '.', '_' and '~' stay as they are, with their case. Everything else in the
// sample becomes '%' and two lower-case hex digits, so ':' gives %3a and '&' gives %26. Upper-case
// hex would fail the exact comparison.
const std::wstring kHomeEncoded = L"https%3a%2f%2fTenant-1.example.org%2fa_b~c.d%3fx%3d1%26y";
// The form for a result without a query. Rows whose address keeps its query expect "&origin="
// instead.
const std::wstring kOrigin = L"?origin=" + kHomeEncoded;

// A row with the same text in both fields says that the address is returned untouched.
struct UrlCase {
    std::wstring url;
    std::wstring expected;
};

// Keeps the tests independent of the configured home address and of each other, because
// GetAppConfig gives access to one object shared by the whole process.
class NormalizeYouTubeUrlTest : public ::testing::Test {
protected:
    // The old value has to be saved before it is overwritten, or TearDown would write the test
    // address back.
    void SetUp() override {
        saved_ = GetAppConfig()->homeUrl;
        GetAppConfig()->homeUrl = kHome;
    }
    // GoogleTest calls this after a failed assertion in the test body too, so a changed address
    // does not leak into later tests.
    void TearDown() override { GetAppConfig()->homeUrl = saved_; }

    // A mismatch is reported at the line in this helper whichever test called it, so the printed
    // address is what identifies the row.
    static void Check(const std::vector<UrlCase>& cases) {
        for (const UrlCase& c : cases) {
            EXPECT_EQ(NormalizeYouTubeUrl(c.url), c.expected) << Narrow(c.url);
        }
    }

private:
    std::wstring saved_;
};

}  // namespace

// The id runs from the slash after the domain to the '?', and slashes at its end are dropped:
// "abc///" gives "abc". If nothing remains, as with "?t=1" or "//", the address comes back
// unchanged and without an origin. The domain is matched in any letter case, but the id keeps its
// own.
TEST_F(NormalizeYouTubeUrlTest, ShortLinks) {
    Check({
        {kShort + L"dQw4w9WgXcQ", kEmbed + L"dQw4w9WgXcQ" + kOrigin},
        {kShort + L"AbC_9?t=10&si=x", kEmbed + L"AbC_9" + kOrigin},
        {kShort + L"abc#t=1", kEmbed + L"abc#t=1" + kOrigin},
        {kShort + L"abc///", kEmbed + L"abc" + kOrigin},
        {L"HTTPS://" + AsciiUpper(edition::kYouTubeShortDomain) + L"/XyZ", kEmbed + L"XyZ" + kOrigin},
        // The short link is tested first, so "/embed/" after it is part of the id.
        {kShort + L"abc/embed/def", kEmbed + L"abc/embed/def" + kOrigin},
        {kShort, kShort},
        {kShort + L"?t=1", kShort + L"?t=1"},
        {kShort + L"//", kShort + L"//"},
        {L"https://" + std::wstring(edition::kYouTubeShortDomain), L"https://" + std::wstring(edition::kYouTubeShortDomain)},
    });
}

// An embed address keeps its own host and path and only gains the origin. The parameter is joined
// with '?' when there is no query and with '&' when there is one. An origin already present is
// kept, even an empty one.
TEST_F(NormalizeYouTubeUrlTest, EmbedAddressesGetTheOriginOnce) {
    Check({
        {kMain + L"/embed/xyz", kMain + L"/embed/xyz" + kOrigin},
        {kMain + L"/embed/xyz?autoplay=1", kMain + L"/embed/xyz?autoplay=1&origin=" + kHomeEncoded},
        {kMain + L"/EMBED/XyZ", kMain + L"/EMBED/XyZ" + kOrigin},
        {kMain + L"/embed/xyz?origin=https%3a%2f%2fother", kMain + L"/embed/xyz?origin=https%3a%2f%2fother"},
        {kMain + L"/embed/xyz?x=1&origin=", kMain + L"/embed/xyz?x=1&origin="},
        // "origin=" is looked for case-sensitively.
        {kMain + L"/embed/xyz?ORIGIN=a", kMain + L"/embed/xyz?ORIGIN=a&origin=" + kHomeEncoded},
        // An embed path with a trailing slash is left as it is, not cut to an id.
        {kMain + L"/embed/", kMain + L"/embed/" + kOrigin},
    });
}

// The marker is found in any letter case, and the id after it keeps its case. An empty id leaves
// the address unchanged: in "/shorts//x" the second slash ends the id before it has begun.
TEST_F(NormalizeYouTubeUrlTest, ShortsAndLive) {
    Check({
        {kMain + L"/shorts/AbCdE", kEmbed + L"AbCdE" + kOrigin},
        {kMain + L"/SHORTS/AbCdE?feature=share", kEmbed + L"AbCdE" + kOrigin},
        {kMain + L"/shorts/abc/", kEmbed + L"abc" + kOrigin},
        // A '/' anywhere after the marker ends the id before any '?' does.
        {kMain + L"/shorts/abc?x=/y", kEmbed + L"abc?x=" + kOrigin},
        {kMain + L"/shorts/", kMain + L"/shorts/"},
        {kMain + L"/shorts//x", kMain + L"/shorts//x"},
        {kMain + L"/shorts/?x=1", kMain + L"/shorts/?x=1"},
        {kMain + L"/live/Live1?si=x", kEmbed + L"Live1" + kOrigin},
        {kMain + L"/LIVE/abc/extra", kEmbed + L"abc" + kOrigin},
        {kMain + L"/live/abc?t=/1", kEmbed + L"abc?t=" + kOrigin},
        {kMain + L"/live/", kMain + L"/live/"},
        // Shorts is tested before live.
        {kMain + L"/live/a/shorts/b", kEmbed + L"b" + kOrigin},
    });
}

// The id is the text between "v=" and the next '&', with slashes at its end removed, so "v=abc//"
// gives "abc". The parameter need not come first. When nothing is left, as with "v=&t=1", the
// address is returned as it came.
TEST_F(NormalizeYouTubeUrlTest, WatchAddresses) {
    Check({
        {kMain + L"/watch?v=dQw4w9WgXcQ", kEmbed + L"dQw4w9WgXcQ" + kOrigin},
        {kMain + L"/watch?v=dQw4w9WgXcQ&t=42", kEmbed + L"dQw4w9WgXcQ" + kOrigin},
        {kMain + L"/watch?feature=x&v=AbC", kEmbed + L"AbC" + kOrigin},
        {kMain + L"/watch?V=AbC", kEmbed + L"AbC" + kOrigin},
        {kMain + L"/watch?v=abc//", kEmbed + L"abc" + kOrigin},
        // Any "v=" counts, also the end of a longer key.
        {kMain + L"/watch?dev=1&v=abc", kEmbed + L"1" + kOrigin},
        {kMain + L"/watch?v=", kMain + L"/watch?v="},
        {kMain + L"/watch?v=&t=1", kMain + L"/watch?v=&t=1"},
        {kMain + L"/watch?v=///", kMain + L"/watch?v=///"},
    });
}

// No origin is added here either, so channel pages and other services' addresses pass through
// character for character.
TEST_F(NormalizeYouTubeUrlTest, OtherAddressesAreLeftAlone) {
    Check({
        {L"", L""},
        {kMain + L"/@SomeChannel", kMain + L"/@SomeChannel"},
        {kMain + L"/channel/UC123", kMain + L"/channel/UC123"},
        {L"https://vimeo.com/123456", L"https://vimeo.com/123456"},
    });
}

// A home address remembered from an earlier call would fail here, since the value changes twice
// within one test. An empty home address still adds the parameter, with nothing after the '='.
// TearDown restores the saved value, so no reset is needed at the end.
TEST_F(NormalizeYouTubeUrlTest, ReadsTheHomeAddressAtEachCall) {
    GetAppConfig()->homeUrl = L"https://a.example.org";
    EXPECT_EQ(NormalizeYouTubeUrl(kShort + L"abc"), kEmbed + L"abc?origin=https%3a%2f%2fa.example.org");
    GetAppConfig()->homeUrl = L"";
    EXPECT_EQ(NormalizeYouTubeUrl(kShort + L"abc"), kEmbed + L"abc?origin=");
    EXPECT_EQ(NormalizeYouTubeUrl(kMain + L"/embed/abc"), kMain + L"/embed/abc?origin=");
}

// This is a search through the whole text in any letter case, not a host comparison. A domain in
// the query or path therefore counts as well.
TEST(IsYouTubeUrl, FindsEitherDomainAnywhere) {
    struct Case {
        std::wstring url;
        bool expected;
    };
    const std::vector<Case> cases = {
        {kMain + L"/watch?v=1", true},
        {L"https://" + std::wstring(edition::kYouTubeMainDomain), true},
        {L"HTTPS://M." + AsciiUpper(edition::kYouTubeMainDomain), true},
        {kShort + L"abc", true},
        {AsciiUpper(kShort), true},
        {L"https://example.org/?ref=" + std::wstring(edition::kYouTubeShortDomain), true},
        {L"https://example.org/" + std::wstring(edition::kYouTubeMainDomain) + L"/x", true},
        {L"", false},
        {L"https://example.org/watch?v=1", false},
        {L"https://vimeo.com/1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsYouTubeUrl(c.url), c.expected) << Narrow(c.url);
    }
}

TEST(IsZoomUrl, NeedsADotOrDoubleSlashBeforeTheDomain) {
    struct Case {
        std::wstring url;
        bool expected;
    };
    const std::vector<Case> cases = {
        {L"https://" + kZoom + L"/j/123", true},
        {L"https://us02web." + kZoom + L"/j/123", true},
        {L"HTTPS://US02WEB." + AsciiUpper(kZoom) + L"/J/123", true},
        {L"HTTPS://" + AsciiUpper(kZoom), true},
        {L"https://example.org/file." + kZoom + L"x", true},
        {L"https://example.org/?u=//" + kZoom, true},
        {L"https://example.org/" + kZoom, false},
        {L"https://not" + kZoom, false},
        {kZoom + L"/j/1", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsZoomUrl(c.url), c.expected) << Narrow(c.url);
    }
}
