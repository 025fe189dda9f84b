// Before any header that brings winhttp.h: its connection-information structure needs the socket address types.
#include <winsock2.h>

#include "platform/cert_pinning.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "app/fatal_error_report.h"
#include "app/text_utils.h"
#include "app/win_handles.h"
#include "edition_settings.h"

namespace {

struct PinTableState {
    std::shared_mutex lock;
    std::vector<PinRule> rules;
    std::uint64_t generation = 0;  // counts the tables installed, so that a verdict names the table it was made under
};

struct VerifiedHostSetState {
    std::shared_mutex lock;
    std::set<std::wstring> keys;
};

// The two locks are never held together, and neither while the network is used.
PinTableState PinTable;
VerifiedHostSetState VerifiedHostSet;

// The browser-side pre-flight presents itself as the browser does.
constexpr wchar_t kBrowserUserAgent[] =
    L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    L"Safari/537.36 Edg/120.0.0.0";
constexpr int kBrowserPreflightTimeoutMs = 3000;

void RememberVerifiedHost(const std::wstring& key) {
    std::unique_lock lock(VerifiedHostSet.lock);
    VerifiedHostSet.keys.insert(key);
}

std::optional<ByteVector> Sha256(BCRYPT_ALG_HANDLE algorithm, const ByteVector& data) {
    DWORD digestLength = 0;
    ULONG written = 0;
    if (!BCRYPT_SUCCESS(BCryptGetProperty(algorithm, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&digestLength),
                                          sizeof digestLength, &written, 0)))
        return std::nullopt;
    UniqueHash hash;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm, hash.Put(), nullptr, 0, nullptr, 0, 0))) return std::nullopt;
    PUCHAR input = const_cast<PUCHAR>(data.data());
    if (!BCRYPT_SUCCESS(BCryptHashData(hash.Get(), input, static_cast<ULONG>(data.size()), 0))) return std::nullopt;
    ByteVector digest(digestLength);
    if (!BCRYPT_SUCCESS(BCryptFinishHash(hash.Get(), digest.data(), digestLength, 0))) return std::nullopt;
    return digest;
}

// The pin-sha256 text of a certificate, or nothing when its key cannot be encoded or hashed.
std::optional<std::string> SpkiPin(BCRYPT_ALG_HANDLE sha256, PCCERT_CONTEXT certificate) {
    CERT_PUBLIC_KEY_INFO* spki = &certificate->pCertInfo->SubjectPublicKeyInfo;
    DWORD size = 0;
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, spki, 0, nullptr, nullptr, &size) || size == 0)
        return std::nullopt;
    ByteVector encoded(size);
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, spki, 0, nullptr, encoded.data(), &size))
        return std::nullopt;
    encoded.resize(size);
    const std::optional<ByteVector> digest = Sha256(sha256, encoded);
    if (!digest) return std::nullopt;
    return Base64Encode(*digest);
}

UniqueCertContext ServerCertificate(HINTERNET request) {
    PCCERT_CONTEXT raw = nullptr;
    DWORD size = sizeof raw;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw, &size)) return UniqueCertContext();
    return UniqueCertContext(raw);
}

// True when a certificate of the server certificate's chain (leaf, intermediate or root) carries one of pins.
bool ChainCarriesPin(PCCERT_CONTEXT certificate, const std::vector<std::string>& pins) {
    // No usage requirement and no revocation check: the chain is only walked for its keys, its trust was already
    // judged by WinHTTP's own validation.
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    UniqueCertChain chain;
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &parameters, 0, nullptr,
                                 chain.Put()))
        return false;
    if (!chain || chain.Get()->cChain == 0 || chain.Get()->rgpChain[0]->cElement == 0) return false;

    UniqueAlgorithm sha256;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(sha256.Put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return false;
    const CERT_SIMPLE_CHAIN* simple = chain.Get()->rgpChain[0];
    for (DWORD i = 0; i < simple->cElement; ++i) {
        const std::optional<std::string> pin = SpkiPin(sha256.Get(), simple->rgpElement[i]->pCertContext);
        if (pin && std::find(pins.begin(), pins.end(), *pin) != pins.end()) return true;
    }
    return false;
}

[[noreturn]] void ReportInterceptedConnection(const std::wstring& host) {
    ShowDiagnosticErrorAndExit(kPinFailureCaption, kPinFailureEnglish, kPinFailureArabic, "SSL_" + WideToUtf8(host));
}

// A HEAD "/" over TLS on a session of its own, only to see the server's chain.
bool PreflightPinCheck(const std::wstring& host, std::uint16_t port) {
    const UniqueInternet session(WinHttpOpen(kBrowserUserAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                             WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return false;
    WinHttpSetTimeouts(session.Get(), kBrowserPreflightTimeoutMs, kBrowserPreflightTimeoutMs,
                       kBrowserPreflightTimeoutMs, kBrowserPreflightTimeoutMs);
    // WinHttpSetTimeouts does not bound the wait for the response headers everywhere (Wine waits forever).
    DWORD responseTimeout = kBrowserPreflightTimeoutMs;
    WinHttpSetOption(session.Get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout, sizeof responseTimeout);

    const UniqueInternet connection(WinHttpConnect(session.Get(), host.c_str(), port, 0));
    if (!connection) return false;
    const UniqueInternet request(WinHttpOpenRequest(connection.Get(), L"HEAD", L"/", nullptr, WINHTTP_NO_REFERER,
                                                    WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!request) return false;
    DWORD globalServerCreds = 1;
    WinHttpSetOption(request.Get(), WINHTTP_OPTION_GLOBAL_SERVER_CREDS, &globalServerCreds, sizeof globalServerCreds);
    DWORD disableRedirects = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request.Get(), WINHTTP_OPTION_DISABLE_FEATURE, &disableRedirects, sizeof disableRedirects);

    if (!WinHttpSendRequest(request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return false;
    if (!WinHttpReceiveResponse(request.Get(), nullptr)) return false;
    return ValidateCertificatePins(request.Get(), host);
}

}  // namespace

std::vector<PinRule> BuildDefaultPins() {
    PinRule rule;
    rule.hostPattern = RevealWide(edition::kBuiltinPinHostPattern);
    for (const ScrambledText& pin : edition::kBuiltinPins) rule.pins.push_back(RevealText(pin));
    return {rule};
}

std::optional<PinRule> FindPinsForHost(const std::wstring& host) {
    std::shared_lock lock(PinTable.lock);
    return MatchPinRule(PinTable.rules, host);
}

void SetPins(const std::vector<PinRule>& rules) {
    {
        std::unique_lock lock(PinTable.lock);
        PinTable.rules = rules;
        ++PinTable.generation;
    }
    ClearPinVerificationCache();
}

void ClearPinVerificationCache() {
    std::unique_lock lock(VerifiedHostSet.lock);
    VerifiedHostSet.keys.clear();
}

bool VerifyHostPinsCached(const std::wstring& host, std::uint16_t port) {
    if (host.empty() || port == 0) return false;
    const std::wstring key = host + L":" + std::to_wstring(port);
    {
        std::shared_lock lock(VerifiedHostSet.lock);
        if (VerifiedHostSet.keys.count(key) != 0) return true;
    }
    const std::optional<PinRule> rule = FindPinsForHost(host);
    if (rule && !rule->pins.empty() && !PreflightPinCheck(host, port)) return false;
    RememberVerifiedHost(key);
    return true;
}

ConnectionIdentity QueryConnectionIdentity(HINTERNET request) {
    WINHTTP_CONNECTION_INFO info{};
    info.cbSize = sizeof info;
    DWORD size = sizeof info;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_CONNECTION_INFO, &info, &size)) return {};
    const BYTE* local = reinterpret_cast<const BYTE*>(&info.LocalAddress);
    const BYTE* remote = reinterpret_cast<const BYTE*>(&info.RemoteAddress);
    ConnectionIdentity identity(local, local + sizeof info.LocalAddress);
    identity.insert(identity.end(), remote, remote + sizeof info.RemoteAddress);
    return identity;
}

std::optional<PinVerdict> ConnectionPinMemo::Find(const ConnectionIdentity& connection, const std::wstring& host,
                                                  const std::vector<BYTE>& certificate,
                                                  std::uint64_t tableGeneration) const {
    if (connection.empty() || certificate.empty()) return std::nullopt;
    std::lock_guard guard(lock_);
    for (const Entry& entry : entries_) {
        if (entry.connection == connection && entry.host == host && entry.certificate == certificate &&
            entry.tableGeneration == tableGeneration)
            return entry.verdict;
    }
    return std::nullopt;
}

void ConnectionPinMemo::Remember(const ConnectionIdentity& connection, const std::wstring& host,
                                 const std::vector<BYTE>& certificate, std::uint64_t tableGeneration,
                                 PinVerdict verdict) {
    constexpr std::size_t kMostEntries = 16;
    if (connection.empty() || certificate.empty()) return;
    std::lock_guard guard(lock_);
    // One entry per connection and host: what it presents now replaces what it presented before.
    for (auto entry = entries_.begin(); entry != entries_.end();) {
        entry = entry->connection == connection && entry->host == host ? entries_.erase(entry) : entry + 1;
    }
    if (entries_.size() >= kMostEntries) entries_.pop_front();
    entries_.push_back({connection, host, certificate, tableGeneration, verdict});
}

ConnectionPinMemo& SharedConnectionPinMemo() {
    static ConnectionPinMemo memo;
    return memo;
}

std::uint64_t PinTableGeneration() {
    std::shared_lock lock(PinTable.lock);
    return PinTable.generation;
}

PinVerdict CheckCertificatePins(HINTERNET request, const std::wstring& host) {
    // Without pins the certificate is not even read.
    const std::optional<PinRule> rule = FindPinsForHost(host);
    if (!rule || rule->pins.empty()) return PinVerdict::NotPinned;
    const UniqueCertContext certificate = ServerCertificate(request);
    return CheckCertificatePins(certificate.Get(), host, QueryConnectionIdentity(request), SharedConnectionPinMemo());
}

PinVerdict CheckCertificatePins(PCCERT_CONTEXT certificate, const std::wstring& host,
                                const ConnectionIdentity& connection, ConnectionPinMemo& memo) {
    std::optional<PinRule> rule;
    std::uint64_t generation = 0;
    {
        std::shared_lock lock(PinTable.lock);
        rule = MatchPinRule(PinTable.rules, host);
        generation = PinTable.generation;
    }
    if (!rule || rule->pins.empty()) return PinVerdict::NotPinned;

    if (!certificate) return PinVerdict::NoCertificate;
    const std::vector<BYTE> presented(certificate->pbCertEncoded,
                                      certificate->pbCertEncoded + certificate->cbCertEncoded);
    if (const std::optional<PinVerdict> known = memo.Find(connection, host, presented, generation)) return *known;

    const PinVerdict verdict = ChainCarriesPin(certificate, rule->pins) ? PinVerdict::Match : PinVerdict::Mismatch;
    memo.Remember(connection, host, presented, generation, verdict);
    return verdict;
}

bool AcceptPinVerdict(PinVerdict verdict, const std::wstring& host) {
    switch (verdict) {
        case PinVerdict::NotPinned:
        case PinVerdict::Match:
            return true;
        case PinVerdict::NoCertificate:
            // Without a certificate there is nothing to call an interception, not even on the platform's domain.
            return false;
        case PinVerdict::Mismatch:
            break;
    }
    if (IsPlatformNetHost(host)) ReportInterceptedConnection(host);
    return false;
}

bool ValidateCertificatePins(HINTERNET request, const std::wstring& host) {
    return AcceptPinVerdict(CheckCertificatePins(request, host), host);
}
