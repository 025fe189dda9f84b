#include "app/link_envelope.h"

#include <windows.h>

#include <bcrypt.h>

#include <climits>
#include <cstddef>
#include <stdexcept>

#include "app/win_handles.h"

namespace {

// CNG takes lengths as ULONG; a longer buffer would be cut silently, so it fails the step instead.
ULONG CngLength(std::size_t size, const char* failure) {
    if (size > ULONG_MAX) throw std::runtime_error(failure);
    return static_cast<ULONG>(size);
}

// CNG's input parameters are declared non-const but are only read.
PUCHAR CngInput(const void* data) {
    return static_cast<PUCHAR>(const_cast<void*>(data));
}

// Folds 'A'-'Z' to lower case without a data-dependent branch, so the comparison below takes the same time for
// every MAC of a given length.
unsigned FoldAsciiBranchless(unsigned char c) {
    const int v = c;
    // Both differences are negative exactly for 'A'..'Z'; their AND then has the sign bit set.
    const unsigned signs = static_cast<unsigned>((('A' - 1) - v) & (v - ('Z' + 1)));
    const unsigned isUpper = signs >> (sizeof(unsigned) * CHAR_BIT - 1);
    return static_cast<unsigned>(v) | (isUpper << 5);
}

// Constant-time in the content: every byte is looked at, whatever the first difference. The length of a MAC is
// public (64 digits), so a length mismatch may return at once.
bool MacMatches(const std::string& given, const std::string& expected) {
    if (given.size() != expected.size()) return false;
    unsigned difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        difference |= FoldAsciiBranchless(static_cast<unsigned char>(given[i])) ^
                      FoldAsciiBranchless(static_cast<unsigned char>(expected[i]));
    }
    return difference == 0;
}

// A copy of the link key that does not outlive its use in memory.
class WipedBytes {
public:
    explicit WipedBytes(const std::string& source) : bytes_(source.begin(), source.end()) {}
    ~WipedBytes() {
        if (!bytes_.empty()) ::SecureZeroMemory(bytes_.data(), bytes_.size());
    }
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;

    const ByteVector& Get() const { return bytes_; }

private:
    ByteVector bytes_;
};

// The member's text; nlohmann::json::type_error for a document that is no object, a missing member or one of
// another type.
std::string RequiredStringMember(const nlohmann::json& document, const char* name) {
    if (!document.is_object()) return document.at(name).get<std::string>();  // at() of a non-object: type_error
    const auto member = document.find(name);
    return member == document.end() ? nlohmann::json().get<std::string>() : member->get<std::string>();
}

}  // namespace

ByteVector HmacSha256(const std::string& data, const std::string& key) {
    UniqueAlgorithm algorithm;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(algorithm.Put(), BCRYPT_SHA256_ALGORITHM, nullptr,
                                                      BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
        throw std::runtime_error("BCryptOpenAlgorithmProvider HMAC failed");
    }

    // Left at 0 when unreadable; BCryptFinishHash then refuses the empty buffer.
    DWORD digestLength = 0;
    ULONG written = 0;
    ::BCryptGetProperty(algorithm.Get(), BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&digestLength),
                        sizeof(digestLength), &written, 0);

    UniqueHash hash;
    const ULONG keyLength = CngLength(key.size(), "BCryptCreateHash failed");
    // No hash object buffer: the provider allocates and frees its own.
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm.Get(), hash.Put(), nullptr, 0, CngInput(key.data()), keyLength,
                                           0))) {
        throw std::runtime_error("BCryptCreateHash failed");
    }

    const ULONG dataLength = CngLength(data.size(), "BCryptHashData failed");
    if (!BCRYPT_SUCCESS(::BCryptHashData(hash.Get(), CngInput(data.data()), dataLength, 0))) {
        throw std::runtime_error("BCryptHashData failed");
    }

    ByteVector digest(digestLength);
    if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash.Get(), digest.data(), digestLength, 0))) {
        throw std::runtime_error("BCryptFinishHash failed");
    }
    return digest;
}

ByteVector AesCbcDecrypt(const ByteVector& ciphertext, const ByteVector& key, const ByteVector& iv) {
    UniqueAlgorithm algorithm;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(algorithm.Put(), BCRYPT_AES_ALGORITHM, nullptr, 0))) {
        throw std::runtime_error("BCryptOpenAlgorithmProvider failed");
    }

    // The property value is the mode's name with its terminating NUL.
    if (!BCRYPT_SUCCESS(::BCryptSetProperty(algorithm.Get(), BCRYPT_CHAINING_MODE, CngInput(BCRYPT_CHAIN_MODE_CBC),
                                            sizeof(BCRYPT_CHAIN_MODE_CBC), 0))) {
        throw std::runtime_error("BCryptSetProperty CBC failed");
    }

    UniqueCryptKey cryptKey;
    const ULONG keyLength = CngLength(key.size(), "BCryptGenerateSymmetricKey failed");
    // The key length picks the AES variant; the provider allocates the key object.
    if (!BCRYPT_SUCCESS(::BCryptGenerateSymmetricKey(algorithm.Get(), cryptKey.Put(), nullptr, 0,
                                                     CngInput(key.data()), keyLength, 0))) {
        throw std::runtime_error("BCryptGenerateSymmetricKey failed");
    }

    // CNG writes the chaining state back into the IV buffer, so each call gets a fresh copy of the caller's IV.
    ByteVector workingIv(iv);
    const ULONG inputLength = CngLength(ciphertext.size(), "BCryptDecrypt (size query) failed");
    const ULONG ivLength = CngLength(iv.size(), "BCryptDecrypt (size query) failed");
    ULONG outputLength = 0;
    if (!BCRYPT_SUCCESS(::BCryptDecrypt(cryptKey.Get(), CngInput(ciphertext.data()), inputLength, nullptr,
                                        workingIv.data(), ivLength, nullptr, 0, &outputLength,
                                        BCRYPT_BLOCK_PADDING))) {
        throw std::runtime_error("BCryptDecrypt (size query) failed");
    }

    ByteVector plaintext(outputLength);
    workingIv = iv;
    ULONG plaintextLength = 0;
    if (!BCRYPT_SUCCESS(::BCryptDecrypt(cryptKey.Get(), CngInput(ciphertext.data()), inputLength, nullptr,
                                        workingIv.data(), ivLength, plaintext.data(), outputLength,
                                        &plaintextLength, BCRYPT_BLOCK_PADDING))) {
        throw std::runtime_error("BCryptDecrypt failed");
    }
    // PKCS#7 always removes 1 to 16 bytes, so removing none is a failure whatever CNG answered: Wine's CNG takes a
    // final byte 0 for "no padding", and an empty ciphertext (a null output buffer) only repeats the size query.
    if (plaintextLength >= inputLength) throw std::runtime_error("BCryptDecrypt failed");
    plaintext.resize(plaintextLength);
    return plaintext;
}

std::string DecryptEnvelope(const std::string& envelopeText, const std::string& key) {
    const ByteVector jsonBytes = Base64Decode(envelopeText);
    const std::optional<nlohmann::json> document = TryParseJson(std::string(jsonBytes.begin(), jsonBytes.end()));
    if (!document) throw std::runtime_error("Failed to parse AES envelope JSON");

    // Every wrong shape raises the library's type error, whose text callers show as it is: a missing member reads
    // as null ("type must be string, but is null"), not as at()'s out-of-range error.
    const std::string ivText = RequiredStringMember(*document, "iv");
    const std::string valueText = RequiredStringMember(*document, "value");
    std::string macText;
    if (document->contains("mac")) macText = document->at("mac").get<std::string>();

    // The MAC covers the unescaped member texts, iv first; nothing is decrypted before it has matched.
    const std::string expected = BytesToHex(HmacSha256(ivText + valueText, key));
    if (macText.empty() || !MacMatches(macText, expected)) {
        throw std::runtime_error("MAC verification failed — data may be tampered");
    }

    const WipedBytes keyBytes(key);
    const ByteVector plaintext = AesCbcDecrypt(Base64Decode(valueText), keyBytes.Get(), Base64Decode(ivText));
    return std::string(plaintext.begin(), plaintext.end());
}
