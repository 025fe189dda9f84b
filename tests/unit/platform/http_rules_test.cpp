/*
 * Covers the rules that decide by address what the HTTP client may send: plain HTTP to loopback
 * hosts, and the secret header to platform, loopback and home hosts. The wording of the failure
 * texts is fixed here too. No test opens a connection.
 */
#include "platform/http_rules.h"

#include <gtest/gtest.h>

#include "edition_settings.h"

TEST(IsLoopbackHttpAllowed, OnlyTheTwoLoopbackHosts) {
    struct Case {
        const wchar_t* url;
        bool expected;
    };
    const Case cases[] = {
        {L"http://localhost/", true},
        {L"http://localhost:8080/path?q=1", true},
        {L"http://127.0.0.1:9/", true},
        {L"http://LOCALHOST/", true},
        {L"http://localhost.evil.example/", false},
        {L"http://127.0.0.1.evil.example/", false},
        {L"http://evil.example/?localhost", false},
        {L"http://127.0.0.2/", false},
        {L"http://example.net/", false},
        {L"not a url", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsLoopbackHttpAllowed(c.url), c.expected) << testing::PrintToString(std::wstring(c.url));
}

// A host qualifies if it equals a permitted domain or ends with it after a '.', so
// "cdn.tenant.example.org" passes for the home address while its parent "example.org" does not. A
// platform domain inside the query counts for nothing.
TEST(ApplySecretHeaderRule, SecretOnlyToPlatformAddresses) {
    const std::wstring net = edition::kPlatformNetDomain;
    const std::wstring home = L"https://tenant.example.org";
    // Both spellings of X-Secret must go together, as header names ignore case, while X-Secrets
    // must stay because the name is compared whole.
    const HeaderMap headers = {{L"Accept", L"a"}, {L"X-Secret", L"s1"}, {L"x-SECRET", L"s2"}, {L"X-Secrets", L"k"}};
    const HeaderMap withoutSecret = {{L"Accept", L"a"}, {L"X-Secrets", L"k"}};
    struct Case {
        std::wstring url;
        bool keepsSecret;
    };
    const Case cases[] = {
        {L"https://" + net + L"/x", true},
        {L"https://api." + net + L"/desktop/pins", true},
        {std::wstring(L"https://") + edition::kPlatformComDomain + L"/", true},
        {L"http://localhost:8080/", true},
        {L"http://127.0.0.1/", true},
        {L"https://tenant.example.org/api", true},
        {L"https://cdn.tenant.example.org/", true},
        {L"https://example.org/", false},
        {L"https://evil" + net + L"/", false},
        {L"https://" + net + L".evil.example/", false},
        {L"https://evil.example/?next=https://" + net, false},
        {L"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ApplySecretHeaderRule(headers, c.url, home), c.keepsSecret ? headers : withoutSecret)
            << testing::PrintToString(c.url);
    }
}

TEST(HttpFailureTexts, NameTheHostAsWritten) {
    EXPECT_EQ(PreflightFailureText(L"Api.Example.NET"),
              "Pre-flight SSL Pin validation FAILED for Api.Example.NET. MITM Attack Prevented!");
    EXPECT_EQ(RequestPinFailureText(L"api.example.net"), "SSL Pin validation FAILED for api.example.net");
    EXPECT_EQ(WinHttpFailureText("WinHttpSendRequest", 12029ul), "WinHttpSendRequest failed: 12029");
    // The largest 32-bit code must print as an unsigned number; a signed conversion would show -1.
    EXPECT_EQ(WinHttpFailureText("WinHttpReceiveResponse", 4294967295ul),
              "WinHttpReceiveResponse failed: 4294967295");
}
