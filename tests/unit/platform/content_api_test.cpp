/*
 * Runs the content service's client functions over tables of inputs and expected results: address
 * normalising, record parsing, form body building and the choice of failure text. Record bodies
 * are written with placeholders that WithKeys swaps for the edition's member names just before
 * parsing, while the form test joins revealed form keys with values encoded by hand. The last test
 * goes through GetContentData itself, using addresses that fail inside the client, so no server
 * has to run.
 */
#include "platform/content_api.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/scrambled_text.h"
#include "edition_settings.h"

TEST(NormalizeBaseUrl, Table) {
    struct Case {
        const wchar_t* input;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"", L""},
        {L"/\\//", L""},
        {L"https://tenant.example.net/", L"https://tenant.example.net"},
        {L"https://tenant.example.net/\\/", L"https://tenant.example.net"},
        {L"tenant.example.net", L"https://tenant.example.net"},
        {L"tenant.example.net\\", L"https://tenant.example.net"},
        {L"ab", L"https://ab"},
        {L"HTTP://Tenant.Example.NET", L"HTTP://Tenant.Example.NET"},
        {L"weird text :// in the middle", L"weird text :// in the middle"},
        {L" tenant ", L"https:// tenant "},
        {L"http://host/path/", L"http://host/path"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NormalizeBaseUrl(c.input), c.expected) << "input: " << testing::PrintToString(std::wstring(c.input));
    }
}

namespace {

// Test bodies name the edition's keys by placeholders, so the tables read as JSON and hold no key in the clear.
std::string WithKeys(std::string text) {
    // Holds pointers to the scrambled keys, so each one is revealed only when its turn comes in
    // the loop below.
    const std::pair<const char*, const ScrambledText*> keys[] = {
        {"{W}", &edition::kContentWrapperKey},  {"{type}", &edition::kContentKeyType},
        {"{url}", &edition::kContentKeyUrl},    {"{video}", &edition::kContentKeyVideoUrl},
        {"{mark}", &edition::kContentKeyWatermark}, {"{id}", &edition::kContentKeyId},
    };
    for (const auto& [placeholder, key] : keys) {
        const std::string value = RevealText(*key);
        // The search resumes where the value was inserted, not behind it, so the loop ends only as
        // long as no key contains its own placeholder.
        for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at))
            text.replace(at, std::strlen(placeholder), value);
    }
    return text;
}

// Fills the record by position. Four of the five arguments are strings, so swapping two of them
// still compiles and shows up only as a failing row.
ContentData Record(std::string type, std::string url, std::string videoUrl, std::string watermark, std::int32_t id) {
    return {std::move(type), std::move(url), std::move(videoUrl), std::move(watermark), id};
}

}  // namespace

// A body has two outcomes: a record in which absent members keep their defaults, or nullopt for
// the whole body. One member of the wrong type is enough for nullopt, while a valid JSON root that
// is merely no object still gives a record.
TEST(ParseContentRecord, Table) {
    // Rows that expect this object follow the struct's own defaults, while rows that spell out
    // "video" and 1 pin those defaults to fixed values.
    const ContentData defaults;
    struct Case {
        const char* body;
        std::optional<ContentData> expected;
    };
    // The large ids trace as follows: 4294967303 is 2^32 + 7, so its low 32 bits are 7; 2147483648
    // is 2^31, which reads as the lowest 32-bit integer; 1e300 is first held at 2^63 - 1, whose
    // low 32 bits are all ones, hence -1. Fractions are cut towards zero, so -3.5 gives -3.
    const Case cases[] = {
        {R"({"{type}":"pdf","{url}":"https://u","{video}":"https://v","{mark}":"W","{id}":42})",
         Record("pdf", "https://u", "https://v", "W", 42)},
        // The wrapper object is read alone, even when the root holds the same members.
        {R"({"{W}":{"{url}":"inner"},"{url}":"outer","{id}":5})", Record("video", "inner", "", "", 1)},
        // A wrapper that is not an object is ignored and the root is read.
        {R"({"{W}":null,"{url}":"root"})", Record("video", "root", "", "", 1)},
        {R"({"{W}":[1],"{url}":"root"})", Record("video", "root", "", "", 1)},
        {R"({"{W}":"text","{url}":"root"})", Record("video", "root", "", "", 1)},
        // Null is absent.
        {R"({"{type}":null,"{url}":null,"{video}":null,"{mark}":null,"{id}":null})", defaults},
        {R"({})", defaults},
        {R"({"other":"x","message":"ignored on success"})", defaults},
        // Conversions of the id.
        {R"({"{id}":7.9})", Record("video", "", "", "", 7)},
        {R"({"{id}":-3.5})", Record("video", "", "", "", -3)},
        {R"({"{id}":true})", Record("video", "", "", "", 1)},
        {R"({"{id}":false})", Record("video", "", "", "", 0)},
        {R"({"{id}":-12})", Record("video", "", "", "", -12)},
        {R"({"{id}":4294967303})", Record("video", "", "", "", 7)},  // low 32 bits
        {R"({"{id}":2147483648})", Record("video", "", "", "", -2147483647 - 1)},
        {R"({"{id}":4294967303.5})", Record("video", "", "", "", 7)},
        {R"({"{id}":1e300})", Record("video", "", "", "", -1)},  // saturates at the 64-bit maximum first
        // Escapes come out unescaped, as UTF-8.
        {R"({"{mark}":"\u0645\u0631\u062d\u0628\u0627 \"x\""})", Record("video", "", "", "مرحبا \"x\"", 1)},
        // A record that is not an object keeps every default.
        {"null", defaults},
        {"[1,2]", defaults},
        {"17", defaults},
        {R"("text")", defaults},
        // Wrong types fail the whole record.
        {R"({"{id}":"7"})", std::nullopt},
        {R"({"{id}":[7]})", std::nullopt},
        {R"({"{url}":5})", std::nullopt},
        {R"({"{type}":true})", std::nullopt},
        {R"({"{video}":{}})", std::nullopt},
        {R"({"{W}":{"{mark}":1}})", std::nullopt},
        // Not JSON.
        {"", std::nullopt},
        {"<html>error</html>", std::nullopt},
        {R"({"{url}":"a"} trailing)", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string body = WithKeys(c.body);
        SCOPED_TRACE(body);
        const std::optional<ContentData> record = ParseContentRecord(body);
        // Must be an ASSERT: the comparisons below dereference both optionals, which is valid only
        // when both hold a record.
        ASSERT_EQ(record.has_value(), c.expected.has_value());
        // Here both sides are empty, so the rejection was expected and no members are left to
        // compare.
        if (!record) continue;
        EXPECT_EQ(record->type, c.expected->type);
        EXPECT_EQ(record->url, c.expected->url);
        EXPECT_EQ(record->videoUrl, c.expected->videoUrl);
        EXPECT_EQ(record->watermark, c.expected->watermark);
        EXPECT_EQ(record->id, c.expected->id);
    }
}

// The expected body is a plain concatenation of key, value, key, value. Any separator between the
// parts therefore has to be in the revealed keys, since the builder adds none.
TEST(BuildContentRequestBody, KeysThenPercentEncodedValues) {
    const std::string tokenKey = RevealText(edition::kContentFormKeyToken);
    const std::string linkKey = RevealText(edition::kContentFormKeyLinkId);
    struct Case {
        std::string token;
        std::string linkId;
        std::string encodedToken;
        std::string encodedLinkId;
    };
    // Encoding works byte by byte: letters, digits and "-._~" pass, and the rest becomes a percent
    // sign with two lower-case hex digits. A space gives %20 and not "+", and the two-byte letter
    // d9 85 gives %d9%85. Empty values leave just the two keys.
    const Case cases[] = {
        {"Az09-._~", "123", "Az09-._~", "123"},
        {"a&b=c+d%e f", "1&x=2", "a%26b%3dc%2bd%25e%20f", "1%26x%3d2"},
        {"\xd9\x85", "/?#", "%d9%85", "%2f%3f%23"},
        // Bytes that are no UTF-8 go out as themselves, not as the replacement character's %ef%bf%bd.
        {"\xff\xfe A", "4\xc3", "%ff%fe%20A", "4%c3"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildContentRequestBody(c.token, c.linkId), tokenKey + c.encodedToken + linkKey + c.encodedLinkId);
    }
}

// A string under "message" in the body comes first and overwrites errorOut. Without one, the
// client's error is used only if errorOut is still empty: with the 12029 text and "kept"
// beforehand, "kept" stays.
TEST(ApplyFailureMessage, ServerMessageThenClientError) {
    struct Case {
        const char* body;
        const char* clientError;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {R"({"message":"Link expired"})", "", "", "Link expired"},
        {R"({"message":"رابط منتهي"})", "", "", "رابط منتهي"},
        {R"({"message":"Link expired"})", "", "old", "Link expired"},  // replaces what errorOut held
        {R"({"message":""})", "", "", ""},
        {R"({"message":3})", "", "", ""},
        {R"({"message":null})", "", "", ""},
        {R"(["message"])", "", "", ""},
        {"<html>502</html>", "", "", ""},
        {"", "WinHttpSendRequest failed: 12029", "", "WinHttpSendRequest failed: 12029"},
        {"", "WinHttpSendRequest failed: 12029", "kept", "kept"},
        {R"({"message":5})", "", "kept", "kept"},
    };
    for (const Case& c : cases) {
        // A fresh string for each row, because the function both reads and writes it, and the
        // previous row's result would change the outcome.
        std::string errorOut = c.before;
        ApplyFailureMessage(c.body, c.clientError, errorOut);
        EXPECT_EQ(errorOut, c.after) << c.body;
    }
}

// Requests that fail in the client, before any server: the client's text reaches errorOut.
TEST(GetContentData, ClientFailureTextGoesToErrorOut) {
    std::string errorOut;
    EXPECT_FALSE(GetContentData(L"http://example.net/", "1", "token", &errorOut).has_value());
    EXPECT_EQ(errorOut, "HTTPS required");

    // Client text fills only an empty errorOut under the rule tested above, so text left from the
    // first call could hide the second failure.
    errorOut.clear();
    // Plain HTTP is let through to a loopback host, so this request gets past the HTTPS check and
    // fails in the send, on a port where nothing listens.
    EXPECT_FALSE(GetContentData(L"http://127.0.0.1:1", "1", "token", &errorOut).has_value());
    // Compares just the start of the text, because the error number after it depends on the
    // system.
    EXPECT_EQ(errorOut.rfind("WinHttpSendRequest failed: ", 0), 0u) << errorOut;

    // The error pointer is optional: with null the call still reports failure through its empty
    // result.
    EXPECT_FALSE(GetContentData(L"http://example.net", "1", "token", nullptr).has_value());
}
