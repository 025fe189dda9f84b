/*
 * Checks at which stage HttpClient gives up on an address and which error text it then returns:
 * while checking the address, in the preflight for HTTPS, or in the send for loopback HTTP.
 * Failures arrive as an ordinary HttpResponse, and ExpectFailure states what such a response
 * holds.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/cert_pinning.h"

// Failures that need no server: nothing listens on 127.0.0.1:1, and the other cases fail before any connection.

namespace {

// A failure before any server answer carries its text in error alone; the status stays 0, which is
// no valid HTTP status.
void ExpectFailure(const HttpResponse& response, const std::string& error) {
    EXPECT_EQ(response.error, error);
    EXPECT_EQ(response.status, 0u);
    EXPECT_TRUE(response.body.empty());
    EXPECT_FALSE(response.ok);
}

}  // namespace

TEST(HttpClient, RefusesAddressesItMustNotSend) {
    HttpClient client;
    const std::wstring longHost(300, L'a');
    const std::wstring longPath(3000, L'p');
    struct Case {
        std::wstring url;
        const char* error;
    };
    const Case cases[] = {
        {L"not a url", "Failed to parse URL"},
        {L"ftp://files.example/x", "Failed to parse URL"},
        {L"https://" + longHost + L".example/", "Failed to parse URL"},
        {L"https://example.net/" + longPath, "Failed to parse URL"},
        {L"http://example.net/", "HTTPS required"},
        {L"http://localhost.example.net/", "HTTPS required"},
    };
    for (const Case& c : cases) {
        // Cuts the address to 60 characters, so the 3000-character path does not flood the failure
        // output.
        SCOPED_TRACE(testing::PrintToString(c.url.substr(0, 60)));
        ExpectFailure(client.Get(c.url), c.error);
    }
}

TEST(HttpClient, UnreachableHttpsHostFailsInThePreflight) {
    HttpClient client;
    // Starts without pins, so pins set by another test cannot affect the result. The unreachable
    // host still gives the pin validation text, as the preflight fails closed.
    SetPins({});
    ExpectFailure(client.Put(L"https://127.0.0.1:1/api", "a=1", L"application/x-www-form-urlencoded"),
                  "Pre-flight SSL Pin validation FAILED for 127.0.0.1. MITM Attack Prevented!");
}

TEST(HttpClient, UnreachableLoopbackHttpFailsInTheSend) {
    HttpClient client;
    const HttpResponse response = client.Get(L"http://127.0.0.1:1/");
    // The pattern must match the whole text and demands a non-zero code.
    EXPECT_TRUE(std::regex_match(response.error, std::regex("WinHttpSendRequest failed: [1-9][0-9]*")))
        << response.error;
    EXPECT_EQ(response.status, 0u);
    EXPECT_FALSE(response.ok);
}

TEST(GetSharedHttpClient, OneInstance) {
    HttpClient* first = GetSharedHttpClient();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetSharedHttpClient(), first);
}
