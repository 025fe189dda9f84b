#pragma once
// The process-wide pin table and the checks of a server's certificate chain against it. A pin mismatch on the
// platform's .net domain never returns: it ends the process through the fatal-error report.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include "platform/pin_rules.h"

// The texts of the report for an intercepted connection, which both the client's and the browser's pin failures show.
inline constexpr wchar_t kPinFailureCaption[] = L"Network Connection Intercepted - اتصال غير آمن";
inline constexpr wchar_t kPinFailureEnglish[] =
    L"A security program is blocking the secure connection.\nPlease disable 'HTTPS Scanning' or 'Web Shield' in your "
    L"antivirus settings and try again.";
inline constexpr wchar_t kPinFailureArabic[] =
    L"برنامج حماية يمنع الاتصال الآمن.\nيرجى تعطيل خاصية 'فحص HTTPS' أو 'حماية الويب' في إعدادات مكافح الفيروسات "
    L"وحاول مرة أخرى.";

// The one built-in rule, decoded from the edition.
std::vector<PinRule> BuildDefaultPins();
// A copy of the rule that applies to host in the installed table (MatchPinRule's order), or nothing.
std::optional<PinRule> FindPinsForHost(const std::wstring& host);
// Replaces the table, then forgets every host verified against the old one.
void SetPins(const std::vector<PinRule>& rules);
void ClearPinVerificationCache();

// For the browser: true when host:port may be used. A pinned host costs one HEAD "/" pre-flight until it passes;
// a pass or an unpinned host is remembered until the table changes, a failure is not.
bool VerifyHostPinsCached(const std::wstring& host, std::uint16_t port);

// request: a WinHTTP request whose response has been received. True when the host has no pins or a certificate of
// the connection's chain (leaf, intermediate or root) carries one; false when it has none, or when the server
// certificate cannot be read.
bool ValidateCertificatePins(HINTERNET request, const std::wstring& host);

// ValidateCertificatePins in two halves, for a check made where the report cannot run (inside a WinHTTP callback):
// the verdict alone, and what it means (true, false, or the report for a mismatch on the platform's .net domain).
// request: any WinHTTP request whose connection has its server certificate. Both check through the process's
// connection memo (below).
enum class PinVerdict { NotPinned, Match, Mismatch, NoCertificate };
PinVerdict CheckCertificatePins(HINTERNET request, const std::wstring& host);
bool AcceptPinVerdict(PinVerdict verdict, const std::wstring& host);

// The identity of the live TCP connection a request uses: its local and remote socket addresses, as bytes; empty
// when WinHTTP cannot tell (no connection yet).
using ConnectionIdentity = std::vector<BYTE>;
ConnectionIdentity QueryConnectionIdentity(HINTERNET request);

// The verdicts already made per connection. Building and walking the chain is the costly part of a check; a
// connection checked again (a request's checks before its body and on its response, the next request's pre-flight on
// the kept-alive connection) reuses the verdict while it presents the same certificate, compared byte for byte, for
// the same host under the same pin table. Another certificate on it (a renegotiation, or a later connection that got
// the same local port) is checked afresh; a connection of unknown identity is never remembered. Thread-safe: the
// browser's checks run on other threads.
class ConnectionPinMemo {
public:
    std::optional<PinVerdict> Find(const ConnectionIdentity& connection, const std::wstring& host,
                                   const std::vector<BYTE>& certificate, std::uint64_t tableGeneration) const;
    void Remember(const ConnectionIdentity& connection, const std::wstring& host, const std::vector<BYTE>& certificate,
                  std::uint64_t tableGeneration, PinVerdict verdict);

private:
    struct Entry {
        ConnectionIdentity connection;
        std::wstring host;
        std::vector<BYTE> certificate;
        std::uint64_t tableGeneration = 0;
        PinVerdict verdict = PinVerdict::NoCertificate;
    };
    mutable std::mutex lock_;
    std::deque<Entry> entries_;  // oldest first, a few at most: a process keeps only a few connections alive
};
// The process's memo, which the request-handle checks above use.
ConnectionPinMemo& SharedConnectionPinMemo();
// Counts the tables SetPins installed, so that a verdict names the table it was made under.
std::uint64_t PinTableGeneration();

// The check of a server certificate at hand (nullptr: none) presented on connection, through memo; its chain is built
// from its own store and the system's.
PinVerdict CheckCertificatePins(PCCERT_CONTEXT certificate, const std::wstring& host,
                                const ConnectionIdentity& connection, ConnectionPinMemo& memo);
