#include "app/text_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

ByteVector Bytes(const std::string& s) {
    return ByteVector(s.begin(), s.end());
}

std::string Text(const ByteVector& b) {
    return std::string(b.begin(), b.end());
}

// RFC 4648 section 10.
struct Base64Vector {
    const char* plain;
    const char* encoded;
};
constexpr Base64Vector kRfc4648Vectors[] = {
    {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

}  // namespace

TEST(Base64, MatchesTheRfc4648VectorsBothWays) {
    for (const auto& v : kRfc4648Vectors) {
        SCOPED_TRACE(v.plain);
        EXPECT_EQ(Base64Encode(Bytes(v.plain)), v.encoded);
        EXPECT_EQ(Text(Base64Decode(v.encoded)), v.plain);
    }
}

TEST(Base64, EncodesTheWholeAlphabetAndRoundTripsEveryByte) {
    EXPECT_EQ(Base64Encode({0xFB, 0xFF}), "+/8=");
    EXPECT_EQ(Base64Encode({0x00, 0x00, 0x00}), "AAAA");
    ByteVector all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    const std::string encoded = Base64Encode(all);
    EXPECT_EQ(encoded.size(), 344u);
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(Base64Decode(encoded), all);
}

TEST(Base64, DecodeStopsQuietlyAtTheFirstCharacterOutsideTheAlphabet) {
    const struct {
        std::string encoded;
        ByteVector expected;
    } cases[] = {
        {"Zm9vYg", Bytes("foob")},          // two left over: one byte
        {"Zm9vYmE", Bytes("fooba")},        // three left over: two bytes
        {"Zm9vY", Bytes("foo")},            // one left over: dropped
        {"Zh==", Bytes("f")},               // low bits beyond the byte are ignored
        {"Zm9v\nYmFy", Bytes("foo")},       // line break
        {"Zm9v YmFy", Bytes("foo")},        // blank
        {"Zm9v\r\nYmFy", Bytes("foo")},
        {"+/8=", {0xFB, 0xFF}},
        {"-_8=", {}},                       // URL-safe alphabet is not accepted
        {"YWJj-_8", Bytes("abc")},
        {"Zg==Zm9v", Bytes("f")},           // nothing after '=' is read
        {"Zm8=Zg==", Bytes("fo")},
        {"=Zm9v", {}},
        {"Zm9v\xC3\xA9Zm9v", Bytes("foo")},  // bytes of 0x80 and above stop it
        {std::string("Zm9v\0Zm9v", 9), Bytes("foo")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(Base64Decode(c.encoded), c.expected);
    }
}

TEST(BytesToHex, WritesTwoLowerCaseDigitsPerByte) {
    EXPECT_EQ(BytesToHex({0x0A, 0xFF}), "0aff");
    EXPECT_EQ(BytesToHex({0x00, 0x10, 0xAB}), "0010ab");
    EXPECT_EQ(BytesToHex({}), "");
}

TEST(CaseFolding, TouchesOnlyAsciiLetters) {
    EXPECT_EQ(ToLower(L"AbZz@[`{\u00C4\u0628"), L"abzz@[`{\u00C4\u0628");
    EXPECT_EQ(ToLower(std::wstring(L"A\0B", 3)), std::wstring(L"a\0b", 3));

    const struct {
        const wchar_t* a;
        const wchar_t* b;
        bool equal;
    } cases[] = {
        {L"", L"", true},
        {L"MR Orvel", L"mr oRVEL", true},
        {L"abc", L"abcd", false},
        {L"abcd", L"abc", false},
        {L"\u00C4", L"\u00E4", false},  // non-ASCII capital and small letter stay apart
        {L"[", L"{", false},            // differ only in bit 0x20 but are not letters
        {L"@", L"`", false},
        {L"a", L"b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal);
    }
}

TEST(EndsWith, ComparesTheTailWithOrWithoutFolding) {
    const struct {
        const wchar_t* s;
        const wchar_t* suffix;
        bool ignoreCase;
        bool expected;
    } cases[] = {
        {L"abc", L"", false, true},
        {L"", L"", true, true},
        {L"bc", L"abc", true, false},
        {L"file.EXE", L".exe", false, false},
        {L"file.EXE", L".exe", true, true},
        {L"file.exe", L".exe", false, true},
        {L"x.\u00C4", L".\u00E4", true, false},
        {L"a.example.net", L".example.net", false, true},
        {L"aexample.net", L".example.net", false, false},
        {L"example.net.evil", L"example.net", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(EndsWith(c.s, c.suffix, c.ignoreCase), c.expected);
    }
}

TEST(HtmlEscape, ReplacesTheFiveMarkupCharactersOnly) {
    EXPECT_EQ(HtmlEscape(L"<a href=\"x\">Tom's & Jerry</a>"),
              L"&lt;a href=&quot;x&quot;&gt;Tom&#39;s &amp; Jerry&lt;/a&gt;");
    EXPECT_EQ(HtmlEscape(L"&amp;"), L"&amp;amp;");
    EXPECT_EQ(HtmlEscape(L"\t\u0645\u0631\u062D\u0628\u0627 /\\"), L"\t\u0645\u0631\u062D\u0628\u0627 /\\");
    EXPECT_EQ(HtmlEscape(L""), L"");
}

TEST(JsStringEscape, MakesTextSafeInsideEitherQuote) {
    const struct {
        const wchar_t* text;
        const wchar_t* expected;
    } cases[] = {
        {L"a\\b", L"a\\\\b"},
        {L"it's", L"it\\'s"},
        {L"say \"hi\"", L"say \\\"hi\\\""},
        {L"one\ntwo\rthree", L"one\\ntwo\\rthree"},
        {L"</script><script>", L"\\x3C/script\\x3E\\x3Cscript\\x3E"},
        {L"\t/\u0645\u2028", L"\t/\u0645\u2028"},  // everything else is copied
        {L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(JsStringEscape(c.text), c.expected);
    }
}

TEST(SplitString, ReadsPiecesAsAStreamReadsLines) {
    using Pieces = std::vector<std::wstring>;
    const struct {
        std::wstring text;
        Pieces expected;
    } cases[] = {
        {L"", {}},
        {L"a:b", {L"a", L"b"}},
        {L"a:b:", {L"a", L"b"}},  // no empty last piece
        {L":a:b", {L"", L"a", L"b"}},
        {L"a::b", {L"a", L"", L"b"}},
        {L":", {L""}},
        {L"::", {L"", L""}},
        {L"abc", {L"abc"}},
        {L"a:b::", {L"a", L"b", L""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(SplitString(c.text, L':'), c.expected);
    }
}

TEST(Utf8Conversion, ConvertsEveryUnitOfTheWholeLength) {
    const struct {
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {L"", ""},
        {L"A~", "A~"},
        {L"\u0645\u0633\u062A\u0631 \u0623\u0648\u0631\u0641\u0644",
         "\xD9\x85\xD8\xB3\xD8\xAA\xD8\xB1 \xD8\xA3\xD9\x88\xD8\xB1\xD9\x81\xD9\x84"},
        {L"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
        {L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},  // a surrogate pair is one four-byte sequence
        {std::wstring(L"a\0b\0", 4), std::string("a\0b\0", 4)},
        {L"\xFEFFx", "\xEF\xBB\xBFx"},  // a byte-order mark is kept, never added
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(WideToUtf8(c.wide), c.utf8);
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
    }
}

TEST(Utf8Conversion, ReplacesInvalidUnitsWithTheReplacementCharacter) {
    EXPECT_EQ(WideToUtf8(L"a\xD800" L"b"), "a\xEF\xBF\xBD" "b");  // unpaired high surrogate
    EXPECT_EQ(WideToUtf8(L"\xDC00"), "\xEF\xBF\xBD");             // unpaired low surrogate
    EXPECT_EQ(WideToUtf8(L"\xDE00\xD83D"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // pair in the wrong order

    EXPECT_EQ(Utf8ToWide("a\x80" "b"), L"a\xFFFD" L"b");  // lone continuation byte
    EXPECT_EQ(Utf8ToWide("\xFF"), L"\xFFFD");
    EXPECT_EQ(Utf8ToWide("\xC3(x"), L"\xFFFD(x");  // lead byte without its continuation
}

TEST(UrlDecode, ReadsEscapesAsFormattedHexNumbers) {
    const struct {
        std::wstring text;
        std::wstring expected;
    } cases[] = {
        {L"%41", L"A"},
        {L"%4a%4A", L"JJ"},
        {L"%4g", L"\x04"},  // one digit is a number; the 'g' is consumed with it
        {L"%4gX", L"\x04X"},
        {L"% 4", L"\x04"},  // leading blank skipped
        {L"%+4", L"\x04"},
        {L"%-1", L"\xFFFD"},  // -1 keeps its low byte 0xFF, which is no UTF-8
        {L"%zz", L"%zz"},
        {L"%+z", L"%+z"},
        {L"%  ", L"%  "},
        {L"%0xA", std::wstring(L"\0A", 2)},  // the digit 0 is the number; the 'x' goes with it
        {L"%%41", L"%A"},  // an unread '%' is copied and the walk goes on right after it
        {L"%", L"%"},
        {L"a%", L"a%"},
        {L"%4", L"%4"},
        {L"a+b", L"a+b"},
        {L"%D9%85%d8%b3", L"\u0645\u0633"},
        {L"%F0%9F%98%80", L"\xD83D\xDE00"},
        {L"%C3", L"\xFFFD"},
        {L"%00", std::wstring(L"\0", 1)},
        {L"\u0645%20x", L"\u0645 x"},
        {L"\xD800%41", L"\xFFFD" L"A"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.text));
        EXPECT_EQ(UrlDecode(c.text), c.expected);
    }
}

TEST(UrlEncode, EscapesEveryByteOutsideTheUnreservedSet) {
    const struct {
        std::wstring text;
        std::wstring expected;
    } cases[] = {
        {L"", L""},
        {L"aZ09-._~", L"aZ09-._~"},
        {L" ", L"%20"},
        {L"a+b", L"a%2bb"},
        {L"https://x/?q=1&r", L"https%3a%2f%2fx%2f%3fq%3d1%26r"},
        {L"\u0645", L"%d9%85"},
        {L"\xD83D\xDE00", L"%f0%9f%98%80"},
        {std::wstring(L"a\0b", 3), L"a%00b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.text));
        EXPECT_EQ(UrlEncode(c.text), c.expected);
    }
}

TEST(UrlEncode, RoundTripsThroughUrlDecode) {
    const std::wstring text = L"\u0645\u0633\u062A\u0631 Orvel+Quint %41 & 100%";
    EXPECT_EQ(UrlDecode(UrlEncode(text)), text);
}

TEST(TryParseJson, AcceptsOneDocumentWithWhiteSpaceAround) {
    const auto object = TryParseJson(" \r\n\t{\"a\": [1, \"\xD9\x85\"]} \n");
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ((*object)["a"][0], 1);
    EXPECT_EQ((*object)["a"][1], "\xD9\x85");

    const auto null = TryParseJson("null");
    ASSERT_TRUE(null.has_value());  // a null document is still a document
    EXPECT_TRUE(null->is_null());
}

TEST(TryParseJson, GivesNothingForAnyTextThatIsNotOneDocument) {
    const std::string cases[] = {
        "",
        "   ",
        "{\"a\":1} // note",
        "/* note */ {\"a\":1}",
        "{\"a\":/*x*/1}",
        "{} {}",
        "1 2",
        "{\"a\":",
        "{'a':1}",
        "[1,]",
        "\"\xFF\"",  // invalid UTF-8 inside a string
        std::string("{}\0", 3),
        std::string("{}\0{\"x\":1}", 10),  // the library alone would stop at the NUL and accept "{}"
        std::string("\"a\0b\"", 5),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(TryParseJson(text).has_value());
    }
}
