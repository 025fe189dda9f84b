#include "app/link_envelope.h"

#include <gtest/gtest.h>

#include "tests/unit/support/test_text.h"

#include <stdexcept>
#include <string>

namespace {

// Envelopes made by tests/fixtures/make_envelopes.py with openssl and Python, not by the code under test.
nlohmann::json LoadEnvelopeFixtures() {
    const std::string text = ReadWholeFile(std::string(ORVEL_TEST_DATA_DIR) + "/envelopes.json");
    const std::optional<nlohmann::json> fixtures = TryParseJson(text);
    if (!fixtures) throw std::runtime_error("envelopes.json is missing or not JSON");
    return *fixtures;
}

std::string Text(const ByteVector& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

ByteVector Repeat(std::uint8_t byte, std::size_t count) {
    return ByteVector(count, byte);
}

}  // namespace

TEST(DecryptEnvelope, GivesEachFixtureItsPlaintextOrItsError) {
    const nlohmann::json fixtures = LoadEnvelopeFixtures();
    const std::string key = Text(Base64Decode(fixtures.at("key_base64").get<std::string>()));
    ASSERT_EQ(key.size(), 32u);
    const nlohmann::json& cases = fixtures.at("cases");
    ASSERT_FALSE(cases.empty());

    for (const nlohmann::json& c : cases) {
        const std::string name = c.at("name").get<std::string>();
        SCOPED_TRACE(name);
        const std::string envelope = c.at("envelope").get<std::string>();
        if (c.contains("plaintext")) {
            try {
                EXPECT_EQ(DecryptEnvelope(envelope, key), c.at("plaintext").get<std::string>());
            } catch (const std::exception& e) {
                ADD_FAILURE() << "threw: " << e.what();
            }
            continue;
        }

        const std::string expectedError = c.at("error").get<std::string>();
        try {
            const std::string plaintext = DecryptEnvelope(envelope, key);
            ADD_FAILURE() << "decrypted to \"" << plaintext << "\" instead of failing";
        } catch (const nlohmann::json::type_error& e) {
            EXPECT_EQ(expectedError, "json type error") << "the JSON library's type error: " << e.what();
        } catch (const nlohmann::json::exception& e) {
            ADD_FAILURE() << "another error of the JSON library than its type error: " << e.what();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), expectedError);
        }
    }
}

TEST(DecryptEnvelope, LetsTheJsonLibrarysOwnTypeErrorThrough) {
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"iv":"","value":"","mac":1})", "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"value":"","mac":""})", "[json.exception.type_error.302] type must be string, but is null"},
        {R"({"iv":"","mac":""})", "[json.exception.type_error.302] type must be string, but is null"},
        {R"(["iv","value"])", "[json.exception.type_error.304] cannot use at() with array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const std::string json = c.json;
        try {
            DecryptEnvelope(Base64Encode(ByteVector(json.begin(), json.end())), std::string(32, 'k'));
            ADD_FAILURE() << "no exception";
        } catch (const nlohmann::json::type_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not the type error: " << e.what();
        }
    }
}

// RFC 4231, HMAC-SHA-256 test cases 1-7 (case 5 gives only a 128-bit truncation, so only that much is compared).
TEST(HmacSha256, MatchesTheRfc4231Vectors) {
    const std::string longKey = Text(Repeat(0xAA, 131));
    const struct {
        const char* name;
        std::string key;
        std::string data;
        const char* digestHex;
    } cases[] = {
        {"1", Text(Repeat(0x0B, 20)), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", Text(Repeat(0xAA, 20)), Text(Repeat(0xDD, 50)),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", Text({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d,
                    0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19}),
         Text(Repeat(0xCD, 50)), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"5", Text(Repeat(0x0C, 20)), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
        {"6", longKey, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7", longKey,
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteVector digest = HmacSha256(c.data, c.key);
        ASSERT_EQ(digest.size(), 32u);
        const std::string hex = BytesToHex(digest);
        EXPECT_EQ(hex.substr(0, std::string(c.digestHex).size()), c.digestHex);
    }
}

TEST(HmacSha256, TakesTheWholeDataAndKeyIncludingNulBytes) {
    const std::string withNul("a\0b", 3);
    EXPECT_NE(HmacSha256(withNul, "k"), HmacSha256("a", "k"));
    EXPECT_NE(HmacSha256("data", withNul), HmacSha256("data", "a"));
    EXPECT_EQ(HmacSha256("", "k").size(), 32u);
}

TEST(AesCbcDecrypt, RefusesAKeyOfNoAesLength) {
    const ByteVector ciphertext(16, 0);
    const ByteVector iv(16, 0);
    // Only lengths that Wine refuses as Windows does: it takes a 33-byte key and fails later, at decryption.
    for (const std::size_t length : {std::size_t{0}, std::size_t{15}}) {
        SCOPED_TRACE(length);
        try {
            AesCbcDecrypt(ciphertext, ByteVector(length, 1), iv);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "BCryptGenerateSymmetricKey failed");
        }
    }
}

TEST(AesCbcDecrypt, FailsOnAnEmptyCiphertextRatherThanReturningNothing) {
    // No PKCS#7 ciphertext is empty; it must not pass for an empty plaintext.
    EXPECT_THROW(AesCbcDecrypt({}, ByteVector(32, 1), ByteVector(16, 0)), std::runtime_error);
}
