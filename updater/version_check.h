#pragma once
// The version check against the platform: one GET of the version endpoint, read into an UpdateCheckResult. No
// failure leaves it: every problem means that no update exists.

#include <optional>
#include <string>

struct UpdateCheckResult {
    bool available = false;  // the server's version is strictly greater than the current one
    bool required = false;   // only ever true together with available
    std::wstring link;       // the server's download address; empty when it gives none
};

// The leading decimal number of text as strtod reads it (white space, sign, digits with at most one point, an
// exponent), without its hexadecimal, "inf" and "nan" forms. Empty when no number starts the text or it lies outside
// the range of a double.
std::optional<double> ReadLeadingNumber(const std::string& text);

// The start-up's own version as a number: "4.16.0" gives 4.16; 3.0 when the text starts with no number.
double CurrentVersionNumber(const std::wstring& versionText);

// The built-in version endpoint for an empty base address; otherwise the normalised base address followed directly
// by the built-in version path.
std::wstring BuildVersionAddress(const std::wstring& baseUrl);

// The result for the body of a 2xx answer.
UpdateCheckResult ParseVersionAnswer(double currentVersion, const std::string& body);

// Throws nothing.
UpdateCheckResult CheckForUpdate(double currentVersion, const std::wstring& baseUrl);
