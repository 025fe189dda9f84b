#include "platform/cert_pinning.h"

#include <gtest/gtest.h>

#include "app/win_handles.h"
#include "edition_settings.h"

namespace {

// Nothing listens on 127.0.0.1:1, so a pre-flight there fails at once: a network check answers false, and a true
// answer can only come from the cache or from a host without pins.
constexpr wchar_t kLoopback[] = L"127.0.0.1";
constexpr std::uint16_t kClosedPort = 1;
const std::string kSomePin = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

class PinTableTest : public testing::Test {
protected:
    void TearDown() override { SetPins({}); }
};

// A secure HEAD request to host that is opened but never sent, so it has no server certificate.
struct UnsentRequest {
    explicit UnsentRequest(const std::wstring& host)
        : session(
              WinHttpOpen(L"test", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)),
          connection(WinHttpConnect(session.Get(), host.c_str(), 443, 0)),
          request(WinHttpOpenRequest(connection.Get(), L"HEAD", L"/", nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE)) {}
    UniqueInternet session;
    UniqueInternet connection;
    UniqueInternet request;
};

// A self-signed certificate with a key of its own, made in process; null when it cannot be made.
UniqueCertContext MakeCertificate(const wchar_t* subject) {
    BYTE name[256];
    DWORD size = sizeof name;
    if (!CertStrToNameW(X509_ASN_ENCODING, subject, CERT_X500_NAME_STR, nullptr, name, &size, nullptr))
        return UniqueCertContext();
    CERT_NAME_BLOB blob{size, name};
    return UniqueCertContext(CertCreateSelfSignCertificate(0, &blob, 0, nullptr, nullptr, nullptr, nullptr, nullptr));
}

// The pin-sha256 text of a certificate's key, computed here independently of the code under test.
std::string PinOf(PCCERT_CONTEXT certificate) {
    DWORD size = 0;
    CERT_PUBLIC_KEY_INFO* key = &certificate->pCertInfo->SubjectPublicKeyInfo;
    CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, key, 0, nullptr, nullptr, &size);
    std::vector<BYTE> encoded(size);
    CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, key, 0, nullptr, encoded.data(), &size);
    BYTE digest[32];
    DWORD digestSize = sizeof digest;
    if (!CryptHashCertificate2(BCRYPT_SHA256_ALGORITHM, 0, nullptr, encoded.data(), size, digest, &digestSize))
        return {};
    char text[64];
    DWORD textSize = sizeof text;
    if (!CryptBinaryToStringA(digest, digestSize, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, text, &textSize))
        return {};
    return std::string(text, textSize);
}

}  // namespace

TEST(BuildDefaultPins, OneRuleWithFourPinSha256Values) {
    const std::vector<PinRule> rules = BuildDefaultPins();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].hostPattern, RevealWide(edition::kBuiltinPinHostPattern));
    ASSERT_EQ(rules[0].pins.size(), 4u);
    for (const std::string& pin : rules[0].pins) {
        EXPECT_EQ(pin.size(), 44u) << pin;
        EXPECT_EQ(pin.back(), '=') << pin;
    }
}

TEST_F(PinTableTest, FindPinsForHostReadsTheInstalledTable) {
    EXPECT_FALSE(FindPinsForHost(L"api.example.net").has_value());
    SetPins({{L"example.net", {"parent"}}, {L"api.example.net", {"exact"}}});
    const std::optional<PinRule> rule = FindPinsForHost(L"API.Example.net");
    ASSERT_TRUE(rule.has_value());
    EXPECT_EQ(rule->pins, std::vector<std::string>{"exact"});
    SetPins({});
    EXPECT_FALSE(FindPinsForHost(L"api.example.net").has_value());
}

TEST_F(PinTableTest, VerifyHostPinsCachedRefusesAnEmptyHostOrPortZero) {
    EXPECT_FALSE(VerifyHostPinsCached(L"", 443));
    EXPECT_FALSE(VerifyHostPinsCached(L"example.net", 0));
}

TEST_F(PinTableTest, HostWithoutPinsPassesWithoutNetwork) {
    SetPins({{kLoopback, {}}});
    EXPECT_TRUE(VerifyHostPinsCached(kLoopback, kClosedPort));
    SetPins({{L"other.example", {kSomePin}}});
    EXPECT_TRUE(VerifyHostPinsCached(kLoopback, kClosedPort));
}

TEST_F(PinTableTest, FailedCheckIsNotRemembered) {
    SetPins({{kLoopback, {kSomePin}}});
    EXPECT_FALSE(VerifyHostPinsCached(kLoopback, kClosedPort));
    EXPECT_FALSE(VerifyHostPinsCached(kLoopback, kClosedPort));
}

TEST_F(PinTableTest, SetPinsForgetsVerifiedHosts) {
    SetPins({});
    ASSERT_TRUE(VerifyHostPinsCached(kLoopback, kClosedPort));  // unpinned: remembered
    SetPins({{kLoopback, {kSomePin}}});
    EXPECT_FALSE(VerifyHostPinsCached(kLoopback, kClosedPort));  // pinned now: must be checked, and fails
}

TEST_F(PinTableTest, ValidateCertificatePinsWithoutPinsNeedsNoCertificate) {
    const UnsentRequest unsent(L"unpinned.example");
    ASSERT_TRUE(unsent.request);
    SetPins({{L"unpinned.example", {}}});
    EXPECT_TRUE(ValidateCertificatePins(unsent.request.Get(), L"unpinned.example"));
    SetPins({{L"other.example", {kSomePin}}});
    EXPECT_TRUE(ValidateCertificatePins(unsent.request.Get(), L"unpinned.example"));
}

// A request that was never sent has no server certificate: that is a failure, not an interception, so even a host
// on the platform's .net domain gets false instead of the fatal-error report (which would end this process).
TEST_F(PinTableTest, ValidateCertificatePinsWithoutCertificateIsFalseEvenOnThePlatformDomain) {
    const std::wstring host = std::wstring(L"api.") + edition::kPlatformNetDomain;
    const UnsentRequest unsent(host);
    ASSERT_TRUE(unsent.request);
    SetPins({{host, {kSomePin}}});
    EXPECT_FALSE(ValidateCertificatePins(unsent.request.Get(), host));
}

// A verdict is reused only for the same connection, host, certificate and table. A remembered Mismatch for a
// certificate that carries a pin stands out: a check made afresh says Match, one that reused the memo says Mismatch.
TEST_F(PinTableTest, ConnectionMemoReusesAVerdictOnlyForTheSameConnectionHostCertificateAndTable) {
    const std::wstring host = L"pinned.example";
    const std::wstring otherHost = L"other.example";
    const UniqueCertContext pinned = MakeCertificate(L"CN=pinned.example");
    const UniqueCertContext renewed = MakeCertificate(L"CN=pinned.example");
    ASSERT_TRUE(pinned && renewed);
    const std::vector<PinRule> table = {{host, {PinOf(pinned.Get()), PinOf(renewed.Get())}},
                                        {otherHost, {PinOf(pinned.Get())}}};
    const ConnectionIdentity connection = {1, 2, 3, 4};
    const ConnectionIdentity otherConnection = {1, 2, 3, 5};
    const std::vector<BYTE> pinnedBytes(pinned.Get()->pbCertEncoded,
                                        pinned.Get()->pbCertEncoded + pinned.Get()->cbCertEncoded);

    struct Case {
        const char* name;
        ConnectionIdentity rememberedOn;
        ConnectionIdentity checkedOn;
        std::wstring checkedHost;
        PCCERT_CONTEXT checked;
        bool newTable;
        PinVerdict expected;
    };
    const Case cases[] = {
        {"the same connection, host, certificate and table", connection, connection, host, pinned.Get(), false,
         PinVerdict::Mismatch},
        {"another connection", connection, otherConnection, host, pinned.Get(), false, PinVerdict::Match},
        {"another host on the connection", connection, connection, otherHost, pinned.Get(), false, PinVerdict::Match},
        {"another certificate on the connection", connection, connection, host, renewed.Get(), false,
         PinVerdict::Match},
        {"a new table", connection, connection, host, pinned.Get(), true, PinVerdict::Match},
        {"a connection of unknown identity", {}, {}, host, pinned.Get(), false, PinVerdict::Match},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SetPins(table);
        ConnectionPinMemo memo;
        memo.Remember(test.rememberedOn, host, pinnedBytes, PinTableGeneration(), PinVerdict::Mismatch);
        if (test.newTable) SetPins(table);
        EXPECT_EQ(CheckCertificatePins(test.checked, test.checkedHost, test.checkedOn, memo), test.expected);
    }

    // A fresh verdict is remembered for its connection, and a changed certificate there replaces it.
    SetPins({{host, {PinOf(pinned.Get())}}});
    ConnectionPinMemo memo;
    EXPECT_EQ(CheckCertificatePins(pinned.Get(), host, connection, memo), PinVerdict::Match);
    EXPECT_EQ(memo.Find(connection, host, pinnedBytes, PinTableGeneration()), PinVerdict::Match);
    EXPECT_EQ(CheckCertificatePins(renewed.Get(), host, connection, memo), PinVerdict::Mismatch);
    EXPECT_EQ(memo.Find(connection, host, pinnedBytes, PinTableGeneration()), std::nullopt);
    EXPECT_EQ(CheckCertificatePins(PCCERT_CONTEXT{}, host, connection, memo), PinVerdict::NoCertificate);
}

// Written with escapes so that an editor's reshaping of the Arabic cannot hide a changed letter.
TEST(PinFailureTexts, CaptionAndBothTextsByteForByte) {
    EXPECT_EQ(std::wstring(kPinFailureCaption),
              L"Network Connection Intercepted - \u0627\u062a\u0635\u0627\u0644 \u063a\u064a\u0631 \u0622\u0645\u0646");
    EXPECT_EQ(std::wstring(kPinFailureEnglish),
              L"A security program is blocking the secure connection.\nPlease disable 'HTTPS Scanning' or "
              L"'Web Shield' in your antivirus settings and try again.");
    EXPECT_EQ(std::wstring(kPinFailureArabic),
              L"\u0628\u0631\u0646\u0627\u0645\u062c \u062d\u0645\u0627\u064a\u0629 \u064a\u0645\u0646\u0639 "
              L"\u0627\u0644\u0627\u062a\u0635\u0627\u0644 \u0627\u0644\u0622\u0645\u0646.\n\u064a\u0631\u062c\u0649 "
              L"\u062a\u0639\u0637\u064a\u0644 \u062e\u0627\u0635\u064a\u0629 '\u0641\u062d\u0635 HTTPS' "
              L"\u0623\u0648 '\u062d\u0645\u0627\u064a\u0629 \u0627\u0644\u0648\u064a\u0628' \u0641\u064a "
              L"\u0625\u0639\u062f\u0627\u062f\u0627\u062a \u0645\u0643\u0627\u0641\u062d "
              L"\u0627\u0644\u0641\u064a\u0631\u0648\u0633\u0627\u062a \u0648\u062d\u0627\u0648\u0644 "
              L"\u0645\u0631\u0629 \u0623\u062e\u0631\u0649.");
}
