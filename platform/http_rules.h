#pragma once
// The HTTP client's pure rules: which addresses may go out in plain http, which default headers reach which
// address, and the client's failure texts.

#include <map>
#include <string>

// Ascending by name, compared unit by unit: the order in which default headers are sent.
using HeaderMap = std::map<std::wstring, std::wstring>;

// Plain http is only for the loopback hosts "localhost" and "127.0.0.1", on any port.
bool IsLoopbackHttpAllowed(const std::wstring& url);

// Removes every "X-Secret" header (name in any case) unless the address is a platform address for homeUrl.
HeaderMap ApplySecretHeaderRule(HeaderMap headers, const std::wstring& url, const std::wstring& homeUrl);

// "Pre-flight SSL Pin validation FAILED for <host>. MITM Attack Prevented!"
std::string PreflightFailureText(const std::wstring& host);
// "SSL Pin validation FAILED for <host>"
std::string RequestPinFailureText(const std::wstring& host);
// "<stage> failed: <number>", the number in unsigned decimal.
std::string WinHttpFailureText(const char* stage, unsigned long errorNumber);
