#pragma once
// Diagnostic code of a failed content link: "ERRDIAG|v1|ts=...|reason=...|END", scrambled with the edition's key,
// Base64-encoded.

#include <cstdint>
#include <string>

std::string BuildErrorDiagnosticCode(const std::string& reason);
// The same with the time and key given, so the format can be checked against a known answer.
std::string BuildErrorDiagnosticCodeAt(const std::string& reason, std::uint64_t unixSeconds, const std::string& key);
