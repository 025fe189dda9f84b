#pragma once
// Pin rules and how a host finds its rule. Pure functions: the process-wide table lives in cert_pinning.h.

#include <optional>
#include <string>
#include <vector>

struct PinRule {
    // An exact host, or a parent domain whose sub-domains match; compared lower-cased.
    std::wstring hostPattern;
    // Base64 SHA-256 digests of a DER SubjectPublicKeyInfo (pin-sha256); an empty list means "not pinned".
    std::vector<std::string> pins;
};

// The first rule equal to the host wins; otherwise the longest parent pattern that the host ends with after a '.',
// of equally long ones the earlier. Letter case and one trailing '.' are ignored on both sides.
std::optional<PinRule> MatchPinRule(const std::vector<PinRule>& rules, const std::wstring& host);

// A plain suffix test of the lower-cased host (without one trailing '.') against the platform's .net domain, with no
// '.' boundary: a mismatch on any such host is treated as an intercepted platform connection.
bool IsPlatformNetHost(const std::wstring& host);

