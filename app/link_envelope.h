#pragma once
// The encrypted, authenticated envelopes of a content link: Base64 of {"iv","value","mac"}, HMAC-SHA-256 checked
// before AES-256-CBC decryption. Failures throw std::runtime_error with the texts callers map to error codes.

#include <string>

#include "app/text_utils.h"

std::string DecryptEnvelope(const std::string& envelopeText, const std::string& key);
ByteVector HmacSha256(const std::string& data, const std::string& key);
ByteVector AesCbcDecrypt(const ByteVector& ciphertext, const ByteVector& key, const ByteVector& iv);
