#pragma once
// The program's synchronous HTTP client over WinHTTP: https only (plain http to the loopback hosts), no proxy, no
// redirects, the server's pins checked on a HEAD "/" pre-flight, on the request's own connection before the request
// is written, and on the response; the "X-Secret" header only for platform addresses. Failures come back in
// HttpResponse::error; only the constructor throws.

#include <cstdint>
#include <mutex>
#include <string>

#include "app/win_handles.h"
#include "platform/http_rules.h"

struct HttpResponse {
    std::uint32_t status = 0;  // 0 when the request failed before a status was read
    std::string body;          // as received, not decoded
    bool ok = false;           // status in 200..299
    std::string error;         // UTF-8 failure text; empty whenever a response arrived, whatever its status
};

class HttpClient {
public:
    // Throws std::runtime_error("WinHttpOpen failed").
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Added to every request; a header of the identical name is replaced.
    void SetDefaultHeader(const std::wstring& name, const std::wstring& value);
    void DisableProxy();

    HttpResponse Get(const std::wstring& url);
    HttpResponse Put(const std::wstring& url, const std::string& body, const std::wstring& contentType);
    HttpResponse Post(const std::wstring& url, const std::string& body, const std::wstring& contentType);
    // contentType may be empty: then no "Content-Type" header is added.
    HttpResponse SendRequest(const std::wstring& method, const std::wstring& url, const std::string& body,
                             const std::wstring& contentType);

private:
    UniqueInternet session;
    HeaderMap defaultHeaders;
    std::mutex headersLock;  // guards defaultHeaders only
};

// The process-wide client, created on first use (concurrent first calls wait for the one creation) and never
// destroyed. A failed creation throws to the caller and is tried again on the next call.
HttpClient* GetSharedHttpClient();
