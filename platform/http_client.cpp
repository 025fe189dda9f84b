#include "platform/http_client.h"

#include <stdexcept>

#include "app/app_config.h"
#include "app/scrambled_text.h"
#include "edition_settings.h"
#include "platform/cert_pinning.h"

namespace {

constexpr int kResolveTimeoutMs = 10000;
constexpr int kConnectTimeoutMs = 10000;
constexpr int kSendTimeoutMs = 30000;
constexpr int kReceiveTimeoutMs = 30000;
constexpr DWORD kHostBufferLength = 256;
constexpr DWORD kPathBufferLength = 2048;

void SetDwordOption(HINTERNET handle, DWORD option, DWORD value) {
    WinHttpSetOption(handle, option, &value, sizeof value);
}

// Options every request handle gets, the pre-flight's included. Results are ignored on purpose.
void SetCommonRequestOptions(HINTERNET request) {
    SetDwordOption(request, WINHTTP_OPTION_GLOBAL_SERVER_CREDS, 1);
    SetDwordOption(request, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_REDIRECTS);
}

void AddHeaderLine(HINTERNET request, const std::wstring& line) {
    WinHttpAddRequestHeaders(request, line.c_str(), static_cast<DWORD>(line.size()),
                             WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
}

HttpResponse Failure(std::string error) {
    HttpResponse response;
    response.error = std::move(error);
    return response;
}

struct PreflightOutcome {
    bool passed = false;
    std::string error;  // set when the connection or request handle could not be made
};

// A bodiless HEAD "/" without the default headers: the method, headers and body of the real request leave only after
// the host's certificate passed. A mismatch on the platform's .net domain does not return from here.
PreflightOutcome RunPreflight(HINTERNET session, const std::wstring& host, INTERNET_PORT port) {
    const UniqueInternet connection(WinHttpConnect(session, host.c_str(), port, 0));
    if (!connection) return {false, "SSL pre-flight connection failed"};
    const UniqueInternet request(WinHttpOpenRequest(connection.Get(), L"HEAD", L"/", nullptr, WINHTTP_NO_REFERER,
                                                    WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!request) return {false, "SSL pre-flight request failed"};
    SetCommonRequestOptions(request.Get());
    const bool passed =
        WinHttpSendRequest(request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
        WinHttpReceiveResponse(request.Get(), nullptr) && ValidateCertificatePins(request.Get(), host);
    return {passed, {}};
}

// The pre-flight's check was of another connection, so the connection that carries the request is checked as soon
// as WinHTTP has made it and is about to write the request. A mismatch on the platform's .net domain ends the process
// right there; any other refusal closes the request, which WinHTTP takes as a cancellation before anything is
// written. Wine writes the request line and headers of a request closed there all the same, so the body waits for
// WinHttpSendRequest to return and is written only after the check passed.
struct ConnectionCheck {
    const std::wstring* host = nullptr;
    bool seen = false;
    bool refused = false;  // the request handle was closed by the check
};

void CALLBACK CheckConnectionBeforeSending(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
    if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || context == 0) return;
    // Every send is checked: WinHTTP may send again on a fresh connection (a kept-alive one that the server closed).
    auto& check = *reinterpret_cast<ConnectionCheck*>(context);
    if (check.refused) return;
    check.seen = true;
    if (AcceptPinVerdict(CheckCertificatePins(request, *check.host), *check.host)) return;
    check.refused = true;
    WinHttpCloseHandle(request);
}

bool WriteBody(HINTERNET request, const std::string& body) {
    std::size_t done = 0;
    while (done < body.size()) {
        DWORD written = 0;
        const DWORD length = static_cast<DWORD>(body.size() - done);
        if (!WinHttpWriteData(request, body.data() + done, length, &written) || written == 0) return false;
        done += written;
    }
    return true;
}

std::string ReadBody(HINTERNET request) {
    std::string body;
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available) || available == 0) break;
        std::string chunk(available, '\0');
        DWORD read = 0;
        if (WinHttpReadData(request, chunk.data(), available, &read)) body.append(chunk.data(), read);
    }
    return body;
}

}  // namespace

HttpClient::HttpClient() {
    const std::wstring userAgent = RevealWide(edition::kApiUserAgent);
    session.Reset(WinHttpOpen(userAgent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) throw std::runtime_error("WinHttpOpen failed");
    WinHttpSetTimeouts(session.Get(), kResolveTimeoutMs, kConnectTimeoutMs, kSendTimeoutMs, kReceiveTimeoutMs);
    // The wait for the response headers has a time-out of its own (90 s on Windows, unbounded on Wine); bound it by
    // the receive time-out so that a server that accepts and never answers fails like a slow one.
    SetDwordOption(session.Get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, kReceiveTimeoutMs);
}

HttpClient::~HttpClient() = default;

void HttpClient::SetDefaultHeader(const std::wstring& name, const std::wstring& value) {
    std::lock_guard lock(headersLock);
    defaultHeaders[name] = value;
}

void HttpClient::DisableProxy() {
    WINHTTP_PROXY_INFO proxy{};
    proxy.dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
    WinHttpSetOption(session.Get(), WINHTTP_OPTION_PROXY, &proxy, sizeof proxy);
}

HttpResponse HttpClient::Get(const std::wstring& url) {
    return SendRequest(L"GET", url, {}, {});
}

HttpResponse HttpClient::Put(const std::wstring& url, const std::string& body, const std::wstring& contentType) {
    return SendRequest(L"PUT", url, body, contentType);
}

HttpResponse HttpClient::Post(const std::wstring& url, const std::string& body, const std::wstring& contentType) {
    return SendRequest(L"POST", url, body, contentType);
}

HttpResponse HttpClient::SendRequest(const std::wstring& method, const std::wstring& url, const std::string& body,
                                     const std::wstring& contentType) {
    wchar_t hostBuffer[kHostBufferLength] = {};
    wchar_t pathBuffer[kPathBufferLength] = {};
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = hostBuffer;
    parts.dwHostNameLength = kHostBufferLength;
    parts.lpszUrlPath = pathBuffer;
    parts.dwUrlPathLength = kPathBufferLength;
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return Failure("Failed to parse URL");
    const std::wstring host(hostBuffer, parts.dwHostNameLength);
    const std::wstring path(pathBuffer, parts.dwUrlPathLength);

    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (!secure && !(parts.nScheme == INTERNET_SCHEME_HTTP && IsLoopbackHttpAllowed(url)))
        return Failure("HTTPS required");

    if (secure) {
        const PreflightOutcome preflight = RunPreflight(session.Get(), host, parts.nPort);
        if (!preflight.error.empty()) return Failure(preflight.error);
        if (!preflight.passed) return Failure(PreflightFailureText(host));
    }

    const UniqueInternet connection(WinHttpConnect(session.Get(), host.c_str(), parts.nPort, 0));
    if (!connection) return Failure("WinHttpConnect failed");
    UniqueInternet request(WinHttpOpenRequest(connection.Get(), method.c_str(), path.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return Failure("WinHttpOpenRequest failed");
    SetCommonRequestOptions(request.Get());
    SetDwordOption(request.Get(), WINHTTP_OPTION_REDIRECT_POLICY,
                   WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP);

    HeaderMap headers;
    {
        std::lock_guard lock(headersLock);
        headers = defaultHeaders;
    }
    // The home address is read now: it may have changed since the client was made.
    headers = ApplySecretHeaderRule(std::move(headers), url, GetAppConfig()->homeUrl);
    for (const auto& [name, value] : headers) AddHeaderLine(request.Get(), name + L": " + value);
    if (!contentType.empty()) AddHeaderLine(request.Get(), L"Content-Type: " + contentType);

    ConnectionCheck check;
    check.host = &host;
    if (secure)
        WinHttpSetStatusCallback(request.Get(), CheckConnectionBeforeSending, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
    const DWORD bodyLength = static_cast<DWORD>(body.size());
    const BOOL sent = WinHttpSendRequest(request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                         bodyLength, reinterpret_cast<DWORD_PTR>(&check));
    const DWORD sendError = GetLastError();
    if (check.refused) {
        request.Release();  // already closed by the check
        return Failure(RequestPinFailureText(host));
    }
    if (!sent) return Failure(WinHttpFailureText("WinHttpSendRequest", sendError));
    // A WinHTTP that gave no notification has its connection checked here, still before the body.
    if (secure && !check.seen && !ValidateCertificatePins(request.Get(), host))
        return Failure(RequestPinFailureText(host));
    if (!WriteBody(request.Get(), body)) return Failure(WinHttpFailureText("WinHttpSendRequest", GetLastError()));
    if (!WinHttpReceiveResponse(request.Get(), nullptr))
        return Failure(WinHttpFailureText("WinHttpReceiveResponse", GetLastError()));

    if (secure && !ValidateCertificatePins(request.Get(), host))
        return Failure(RequestPinFailureText(host));

    HttpResponse response;
    DWORD status = 0;
    DWORD statusSize = sizeof status;
    if (WinHttpQueryHeaders(request.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX))
        response.status = status;
    response.body = ReadBody(request.Get());
    response.ok = response.status >= 200 && response.status <= 299;
    return response;
}

HttpClient* GetSharedHttpClient() {
    // A throwing initialiser leaves the static unset, so the next call tries again.
    static HttpClient* const shared = [] {
        auto* client = new HttpClient();
        client->DisableProxy();
        return client;
    }();
    return shared;
}
