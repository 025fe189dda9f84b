#include "app/diagnostic_code.h"

#include <chrono>
#include <cstddef>

#include "app/text_utils.h"
#include "edition_settings.h"

std::string BuildErrorDiagnosticCodeAt(const std::string& reason, std::uint64_t unixSeconds, const std::string& key) {
    // The record has no escaping: a '|' in the reason stays as it is.
    const std::string record = "ERRDIAG|v1|ts=" + std::to_string(unixSeconds) + "|reason=" + reason + "|END";

    // The edition's key is always 16 bytes; any other length simply repeats with its own period, and an empty one
    // leaves the record as it is rather than reading past the key.
    ByteVector scrambled(record.begin(), record.end());
    if (!key.empty()) {
        for (std::size_t i = 0; i < scrambled.size(); ++i) {
            scrambled[i] = static_cast<std::uint8_t>(scrambled[i] ^ static_cast<unsigned char>(key[i % key.size()]));
        }
    }
    return Base64Encode(scrambled);
}

std::string BuildErrorDiagnosticCode(const std::string& reason) {
    // system_clock counts from the Unix epoch in UTC (guaranteed since C++20). A clock set before 1970 writes 0.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::uint64_t unixSeconds = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
    return BuildErrorDiagnosticCodeAt(reason, unixSeconds, RevealText(edition::kDiagnosticScrambleKey));
}
