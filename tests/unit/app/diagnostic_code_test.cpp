#include "app/diagnostic_code.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "app/text_utils.h"
#include "edition_settings.h"

namespace {

// Sixteen distinct bytes, so a key byte used at the wrong position shows.
const std::string kTestKey = "0123456789ABCDEF";

// What support's tool does: Base64-decode, then XOR with the key repeated every 16 bytes.
std::string Unscramble(const std::string& code, const std::string& key) {
    const ByteVector bytes = Base64Decode(code);
    std::string record;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        record.push_back(static_cast<char>(bytes[i] ^ static_cast<unsigned char>(key[i % 16])));
    }
    return record;
}

struct Fields {
    std::string ts;
    std::string reason;
};

// Splits the record from both ends, so a '|' inside the reason stays in it.
Fields ParseRecord(const std::string& record) {
    const std::string head = "ERRDIAG|v1|ts=";
    const std::string tail = "|END";
    EXPECT_EQ(record.substr(0, head.size()), head) << record;
    EXPECT_GE(record.size(), head.size() + tail.size());
    EXPECT_EQ(record.substr(record.size() - tail.size()), tail) << record;
    const std::size_t tsEnd = record.find('|', head.size());
    EXPECT_NE(tsEnd, std::string::npos);
    EXPECT_EQ(record.substr(tsEnd, 8), "|reason=");
    return {record.substr(head.size(), tsEnd - head.size()),
            record.substr(tsEnd + 8, record.size() - tail.size() - (tsEnd + 8))};
}

}  // namespace

TEST(DiagnosticCode, DecodesBackToItsFields) {
    const struct {
        std::string reason;
        std::uint64_t seconds;
        const char* ts;
    } cases[] = {
        {"api_content_data_failed", 1700000000u, "1700000000"},
        {"", 1700000000u, "1700000000"},
        {"invalid_link_format", 0u, "0"},
        {"a|b|END", 42u, "42"},
        {"exception_MAC verification failed — data may be tampered", 18446744073709551615u, "18446744073709551615"},
        {"خطأ في الرابط", 1u, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const std::string code = BuildErrorDiagnosticCodeAt(c.reason, c.seconds, kTestKey);
        EXPECT_EQ(code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        const std::string record = Unscramble(code, kTestKey);
        EXPECT_EQ(record, std::string("ERRDIAG|v1|ts=") + c.ts + "|reason=" + c.reason + "|END");
        const Fields fields = ParseRecord(record);
        EXPECT_EQ(fields.ts, c.ts);
        EXPECT_EQ(fields.reason, c.reason);
    }
}

TEST(DiagnosticCode, ARecordOf59BytesGives80Characters) {
    const std::string code = BuildErrorDiagnosticCodeAt("api_content_data_failed", 1700000000u, kTestKey);
    EXPECT_EQ(Base64Decode(code).size(), 59u);
    ASSERT_EQ(code.size(), 80u);
    EXPECT_EQ(code[79], '=');
    EXPECT_NE(code[78], '=');
}

TEST(DiagnosticCode, EmptyReasonIsFollowedDirectlyByTheEnd) {
    const std::string record = Unscramble(BuildErrorDiagnosticCodeAt("", 5u, kTestKey), kTestKey);
    EXPECT_EQ(record, "ERRDIAG|v1|ts=5|reason=|END");
}

TEST(DiagnosticCode, KeyRepeatsFromItsFirstByteEvery16Bytes) {
    const std::string record = "ERRDIAG|v1|ts=1700000000|reason=x|END";
    const ByteVector scrambled = Base64Decode(BuildErrorDiagnosticCodeAt("x", 1700000000u, kTestKey));
    ASSERT_EQ(scrambled.size(), record.size());
    EXPECT_EQ(scrambled[15], static_cast<unsigned char>(record[15]) ^ static_cast<unsigned char>(kTestKey[15]));
    EXPECT_EQ(scrambled[16], static_cast<unsigned char>(record[16]) ^ static_cast<unsigned char>(kTestKey[0]));
    // The record really is scrambled, not passed through.
    EXPECT_NE(std::string(scrambled.begin(), scrambled.end()), record);
}

TEST(DiagnosticCode, CodesOfDifferentSecondsShareOnlyTheFixedHead) {
    const std::string first = BuildErrorDiagnosticCodeAt("api_content_data_failed", 1700000000u, kTestKey);
    const std::string second = BuildErrorDiagnosticCodeAt("api_content_data_failed", 1700000001u, kTestKey);
    EXPECT_EQ(first.substr(0, 16), second.substr(0, 16));
    EXPECT_NE(first.substr(16), second.substr(16));
}

TEST(DiagnosticCode, ScramblesNonAsciiReasonsByteByByte) {
    const std::string reason = "exception_\xD8\xAE\xD8\xB7\xD8\xA3";  // "exception_" + Arabic, UTF-8
    const std::string record = "ERRDIAG|v1|ts=7|reason=" + reason + "|END";
    const ByteVector scrambled = Base64Decode(BuildErrorDiagnosticCodeAt(reason, 7u, kTestKey));
    ASSERT_EQ(scrambled.size(), record.size());
    for (std::size_t i = 0; i < record.size(); ++i) {
        EXPECT_EQ(scrambled[i], static_cast<unsigned char>(record[i]) ^ static_cast<unsigned char>(kTestKey[i % 16]))
            << "byte " << i;
    }
}

TEST(DiagnosticCode, UsesTheEditionKeyAndTheCurrentUtcTime) {
    const std::string key = RevealText(edition::kDiagnosticScrambleKey);
    ASSERT_EQ(key.size(), 16u);
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
    const std::string code = BuildErrorDiagnosticCode("api_content_data_failed");
    const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));

    const Fields fields = ParseRecord(Unscramble(code, key));
    EXPECT_EQ(fields.reason, "api_content_data_failed");
    ASSERT_FALSE(fields.ts.empty());
    ASSERT_EQ(fields.ts.find_first_not_of("0123456789"), std::string::npos) << fields.ts;
    const std::int64_t ts = std::stoll(fields.ts);
    EXPECT_GE(ts, before - 1);
    EXPECT_LE(ts, after + 1);
    EXPECT_EQ(code, BuildErrorDiagnosticCodeAt("api_content_data_failed", static_cast<std::uint64_t>(ts), key));
}
