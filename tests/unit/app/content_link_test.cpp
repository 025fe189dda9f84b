#include "app/content_link.h"

#include <gtest/gtest.h>

#include "tests/unit/support/test_text.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "app/text_utils.h"

namespace {

// Envelopes made by tests/fixtures/make_links.py with openssl and Python, not by the code under test.
const nlohmann::json& LinkFixtures() {
    static const nlohmann::json fixtures = [] {
        const std::optional<nlohmann::json> parsed =
            TryParseJson(ReadWholeFile(std::string(ORVEL_TEST_DATA_DIR) + "/links.json"));
        if (!parsed) throw std::runtime_error("links.json is missing or not JSON");
        return *parsed;
    }();
    return fixtures;
}

std::wstring Envelope(const char* name) {
    return Utf8ToWide(LinkFixtures().at("envelopes").at(name).get<std::string>());
}

std::wstring Plaintext(const char* name) {
    return Utf8ToWide(LinkFixtures().at("plaintexts").at(name).get<std::string>());
}

std::wstring LinkOf(const std::wstring& p1, const std::wstring& p2, const std::wstring& p3) {
    return L"orvel-quint:" + p1 + L":" + p2 + L":" + p3;
}

std::wstring ReplaceAll(std::wstring text, const std::wstring& from, const std::wstring& to) {
    for (auto at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Each test starts from the built-in record with marked content fields and leaves the record as it found it.
class ContentLink : public testing::Test {
protected:
    void SetUp() override {
        saved_ = *GetAppConfig();
        MarkContentFields();
    }
    void TearDown() override { *GetAppConfig() = saved_; }

    static void MarkContentFields() {
        GetAppConfig()->contentUrl = L"unchanged-url";
        GetAppConfig()->watermarkText = L"unchanged-watermark";
        GetAppConfig()->contentType = L"unchanged-type";
        GetAppConfig()->customPageJs = L"unchanged-script";
    }

    static void ExpectContentUntouched() {
        EXPECT_EQ(GetAppConfig()->contentUrl, L"unchanged-url");
        EXPECT_EQ(GetAppConfig()->watermarkText, L"unchanged-watermark");
        EXPECT_EQ(GetAppConfig()->contentType, L"unchanged-type");
        EXPECT_EQ(GetAppConfig()->customPageJs, L"unchanged-script");
    }

    AppConfig saved_;
};

}  // namespace

TEST(LinkPayload, DecodesCutsTheSchemeAndTheSlashesAndSplits) {
    using Parts = std::vector<std::wstring>;
    const struct {
        std::wstring link;
        Parts parts;
    } cases[] = {
        {L"orvel-quint:a:b:c", {L"a", L"b", L"c"}},
        {L"ORVEL-Quint:AbC:dEf:GhI", {L"AbC", L"dEf", L"GhI"}},         // the payload keeps its case
        {L"orvel-quint://a:b:c/", {L"a", L"b", L"c"}},
        {L"orvel-quint:\\\\a:b:c\\/", {L"a", L"b", L"c"}},
        {L"orvel-quint:a/b\\c:d:e", {L"a/b\\c", L"d", L"e"}},              // inner slashes stay
        {L"orvel-quint%3A%2F%2Fa%3Ab%3Ac%2F", {L"a", L"b", L"c"}},       // percent-encoded as a whole
        {L"orvel-quint:a b:c%20d:e%2Bf+g", {L"a+b", L"c+d", L"e+f+g"}},  // blanks become '+'
        {L"\"junk orvel-quint:a:b:c", {L"a", L"b", L"c"}},               // what stands before is dropped
        {L"a:b:c", {L"a", L"b", L"c"}},                                  // no scheme text: parsed whole
        {L"x:orvel-quint:orvel-quint:a", {L"orvel-quint", L"a"}},        // the first occurrence counts
        {L"orvel-quint:a:b:c:d", {L"a", L"b", L"c", L"d"}},
        {L"orvel-quint:a:b:", {L"a", L"b"}},                             // no empty last piece
        {L"orvel-quint::a:b", {L"", L"a", L"b"}},
        {L"orvel-quint:", {}},
        {L"orvel-quint:///", {}},
        {L"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(SplitLinkPayload(c.link, L"orvel-quint"), c.parts);
    }
}

TEST_F(ContentLink, FewerThanThreePartsFailWithTheirCount) {
    const struct {
        std::wstring link;
        const char* error;
    } cases[] = {
        {L"orvel-quint:", "split_failed_parts_0"},
        {L"orvel-quint://", "split_failed_parts_0"},
        {L"orvel-quint:" + Envelope("access"), "split_failed_parts_1"},
        {L"orvel-quint:" + Envelope("access") + L":" + Envelope("direct_https") + L":",
         "split_failed_parts_2"},
    };
    const std::wstring home = GetAppConfig()->homeUrl;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        std::string error;
        EXPECT_FALSE(ParseSchemeArgs(c.link, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(GetAppConfig()->homeUrl, home);
        ExpectContentUntouched();
    }
}

TEST_F(ContentLink, TakesADirectAddressWithoutAnyCall) {
    const std::wstring link = LinkOf(Envelope("access"), Envelope("direct_https"), Envelope("tenant_slashes"));
    std::string error;
    ASSERT_TRUE(ParseSchemeArgs(link, error)) << error;
    const AppConfig* config = GetAppConfig();
    EXPECT_EQ(config->contentUrl, Plaintext("direct_https"));
    EXPECT_EQ(config->contentType, L"url_direct");
    EXPECT_EQ(config->watermarkText, L"");
    EXPECT_EQ(config->customPageJs, L"unchanged-script");
    EXPECT_EQ(config->homeUrl, L"https://school.example.test");  // trailing '/' and '\' removed
}

TEST_F(ContentLink, EveryWayTheShellMayHandTheLinkOverGivesTheSameContent) {
    const std::wstring p1 = Envelope("plus_slash");  // its Base64 text holds '+' and '/'
    const std::wstring p2 = Envelope("direct_http");
    const std::wstring p3 = Envelope("tenant_bare");
    const std::wstring plain = LinkOf(p1, p2, p3);
    const std::wstring payload = p1 + L":" + p2 + L":" + p3;
    const std::wstring forms[] = {
        plain,
        L"ORVEL-QUINT:" + payload,
        L"orvel-quint://" + payload + L"/",
        L"orvel-quint:\\" + payload + L"\\\\",
        ReplaceAll(plain, L"+", L" "),
        ReplaceAll(plain, L"+", L"%20"),
        ReplaceAll(ReplaceAll(plain, L"+", L"%2B"), L":", L"%3A"),
        UrlEncode(L"orvel-quint://" + payload + L"/"),
        L"\"C:\\Program Files\\x.exe\" orvel-quint:" + payload,
        LinkOf(p1, p2, p3) + L":" + Envelope("tampered"),  // a fourth part is ignored
    };
    for (const auto& link : forms) {
        SCOPED_TRACE(WideToUtf8(link));
        MarkContentFields();
        std::string error;
        ASSERT_TRUE(ParseSchemeArgs(link, error)) << error;
        EXPECT_EQ(GetAppConfig()->contentUrl, Plaintext("direct_http"));
        EXPECT_EQ(GetAppConfig()->contentType, L"url_direct");
        EXPECT_EQ(GetAppConfig()->homeUrl, L"school.example.test");  // stored as it came
    }
}

TEST_F(ContentLink, AnEmptyPlaintextFailsAfterAllThreeDecrypted) {
    const std::wstring home = GetAppConfig()->homeUrl;
    const std::wstring links[] = {
        LinkOf(Envelope("empty"), Envelope("direct_https"), Envelope("tenant")),
        LinkOf(Envelope("access"), Envelope("empty"), Envelope("tenant")),
        LinkOf(Envelope("access"), Envelope("direct_https"), Envelope("empty")),
    };
    for (const auto& link : links) {
        SCOPED_TRACE(testing::Message() << "empty part " << (&link - links) + 1);
        std::string error;
        EXPECT_FALSE(ParseSchemeArgs(link, error));
        EXPECT_EQ(error, "decrypt_failed_empty_strings");
        EXPECT_EQ(GetAppConfig()->homeUrl, home);
        ExpectContentUntouched();
    }

    // A blank is no empty text: plaintexts are not trimmed.
    std::string error;
    EXPECT_TRUE(ParseSchemeArgs(LinkOf(Envelope("spaces"), Envelope("direct_https"), Envelope("tenant")), error))
        << error;
}

TEST_F(ContentLink, EnvelopeErrorsBecomeExceptionCodes) {
    const std::wstring home = GetAppConfig()->homeUrl;
    const struct {
        std::wstring link;
        std::string error;
    } cases[] = {
        {LinkOf(Envelope("access"), Envelope("tampered"), Envelope("tenant")),
         "exception_MAC verification failed \xE2\x80\x94 data may be tampered"},
        {L"orvel-quint::" + Envelope("direct_https") + L":" + Envelope("tenant"),
         "exception_Failed to parse AES envelope JSON"},
        {LinkOf(Envelope("access"), L"bm90IGpzb24=", Envelope("tenant")),
         "exception_Failed to parse AES envelope JSON"},
        // {"iv":1} in Base64: the JSON library's own type error comes through.
        {LinkOf(Envelope("access"), L"eyJpdiI6MX0=", Envelope("tenant")),
         "exception_[json.exception.type_error.302] type must be string, but is number"},
        // {"value":"x"}: a missing "iv" is the same type error, not the library's out-of-range error.
        {LinkOf(Envelope("access"), L"eyJ2YWx1ZSI6IngifQ==", Envelope("tenant")),
         "exception_[json.exception.type_error.302] type must be string, but is null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        std::string error;
        EXPECT_FALSE(ParseSchemeArgs(c.link, error));
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
        EXPECT_EQ(GetAppConfig()->homeUrl, home);  // part 3 was never decrypted
        ExpectContentUntouched();
    }
}

// A scheme in capitals makes no direct address, so the platform is asked; the tenant's address refuses at once.
// The tenant domain is in place before that call fails.
TEST_F(ContentLink, ADirectAddressNeedsItsSchemeInLowerCase) {
    const std::wstring link = LinkOf(Envelope("access"), Envelope("direct_capitals"), Envelope("tenant_refused"));
    std::string error;
    EXPECT_FALSE(ParseSchemeArgs(link, error));
    // No answer arrived: the client's own text of the refused pre-flight comes back as the server's text.
    EXPECT_EQ(error, "server:Pre-flight SSL Pin validation FAILED for 127.0.0.1. MITM Attack Prevented!");
    EXPECT_EQ(GetAppConfig()->homeUrl, Plaintext("tenant_refused"));
    ExpectContentUntouched();
}

TEST(TrimTrailingSlashes, RemovesOnlyTrailingSlashesAndBackslashes) {
    EXPECT_EQ(TrimTrailingSlashes("https://a.test/\\//"), "https://a.test");
    EXPECT_EQ(TrimTrailingSlashes("/a/b"), "/a/b");
    EXPECT_EQ(TrimTrailingSlashes("///"), "");
    EXPECT_EQ(TrimTrailingSlashes(""), "");
}
