// https_get.exe [--method M] [--header "Name: value"]... [--body TEXT] [--timeout MS] <url>...
// WinHTTP requests with WinHTTP's default certificate validation, as a plain Windows client makes them, one per url
// in order. Prints one JSON line per url: status, error, the response's raw headers and body (UTF-8), and the
// server's certificate chain as CryptoAPI builds it (subject, issuer and pin-sha256 of each element, leaf first;
// trust_error of the chain). Exit code 0 when every request got a response (any status), 1 when one failed, 2 usage.

#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <cwchar>
#include <string>
#include <vector>

#include "app/win_handles.h"
#include "tests/helpers/helper_output.h"

namespace {

struct Options {
    std::wstring method = L"GET";
    std::vector<std::wstring> headers;
    std::string body;
    DWORD timeoutMs = 10000;
    std::vector<std::wstring> urls;
};

std::string Base64(const std::vector<BYTE>& bytes) {
    DWORD size = 0;
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    if (!::CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), flags, nullptr, &size)) return {};
    std::string text(size, '\0');
    if (!::CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), flags, text.data(), &size)) return {};
    text.resize(size);
    while (!text.empty() && (text.back() == '\0' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

std::vector<BYTE> Sha256(const std::vector<BYTE>& data) {
    UniqueAlgorithm algorithm;
    if (::BCryptOpenAlgorithmProvider(algorithm.Put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return {};
    UniqueHash hash;
    if (::BCryptCreateHash(algorithm.Get(), hash.Put(), nullptr, 0, nullptr, 0, 0) != 0) return {};
    std::vector<BYTE> digest(32);
    if (::BCryptHashData(hash.Get(), const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()), 0) != 0 ||
        ::BCryptFinishHash(hash.Get(), digest.data(), static_cast<ULONG>(digest.size()), 0) != 0)
        return {};
    return digest;
}

// pin-sha256: Base64 of the SHA-256 of the DER-encoded SubjectPublicKeyInfo.
std::string Pin(PCCERT_CONTEXT certificate) {
    DWORD size = 0;
    auto* info = &certificate->pCertInfo->SubjectPublicKeyInfo;
    if (!::CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info, 0, nullptr, nullptr, &size) || !size)
        return {};
    std::vector<BYTE> der(size);
    if (!::CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info, 0, nullptr, der.data(), &size))
        return {};
    der.resize(size);
    return Base64(Sha256(der));
}

std::string Name(PCCERT_CONTEXT certificate, DWORD flags) {
    wchar_t name[512] = L"";
    ::CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, name, 512);
    return helper::JsonString(name);
}

std::string DescribeChain(HINTERNET request) {
    PCCERT_CONTEXT raw = nullptr;
    DWORD size = sizeof raw;
    if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw, &size) || !raw)
        return "\"chain\": [], \"trust_error\": null";
    const UniqueCertContext certificate(raw);
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT rawChain = nullptr;
    if (!::CertGetCertificateChain(nullptr, certificate.Get(), nullptr, certificate.Get()->hCertStore, &para, 0,
                                   nullptr, &rawChain))
        return "\"chain\": [], \"trust_error\": null";
    const UniqueCertChain chain(rawChain);
    std::string out = "\"chain\": [";
    if (chain.Get()->cChain > 0) {
        const CERT_SIMPLE_CHAIN* simple = chain.Get()->rgpChain[0];
        for (DWORD i = 0; i < simple->cElement; ++i) {
            const PCCERT_CONTEXT element = simple->rgpElement[i]->pCertContext;
            out += std::string(i ? ", " : "") + "{\"subject\": " + Name(element, 0) +
                   ", \"issuer\": " + Name(element, CERT_NAME_ISSUER_FLAG) +
                   ", \"pin\": " + helper::JsonString(std::string_view(Pin(element))) + "}";
        }
    }
    return out + "], \"trust_error\": " + std::to_string(chain.Get()->TrustStatus.dwErrorStatus);
}

std::string ReadBody(HINTERNET request) {
    std::string body;
    for (;;) {
        DWORD available = 0;
        if (!::WinHttpQueryDataAvailable(request, &available) || available == 0) break;
        std::string chunk(available, '\0');
        DWORD read = 0;
        if (::WinHttpReadData(request, chunk.data(), available, &read)) body.append(chunk.data(), read);
    }
    return body;
}

std::wstring RawHeaders(HINTERNET request) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                          WINHTTP_NO_HEADER_INDEX);
    std::wstring headers(size / sizeof(wchar_t) + 1, L'\0');
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, headers.data(),
                               &size, WINHTTP_NO_HEADER_INDEX))
        return {};
    headers.resize(size / sizeof(wchar_t));
    return headers;
}

int Fail(const std::string& what) {
    helper::PrintLine("{\"status\": 0, \"error\": " + helper::JsonString(std::string_view(what)) + "}");
    return 1;
}

int Request(const Options& options, const std::wstring& url) {
    wchar_t host[256] = L"";
    wchar_t path[2048] = L"";
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 2048;
    if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        return Fail("WinHttpCrackUrl failed");

    const UniqueInternet session(::WinHttpOpen(L"https_get (test helper)", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return Fail("WinHttpOpen failed");
    const int timeout = static_cast<int>(options.timeoutMs);
    ::WinHttpSetTimeouts(session.Get(), timeout, timeout, timeout, timeout);
    const UniqueInternet connection(::WinHttpConnect(session.Get(), host, parts.nPort, 0));
    if (!connection) return Fail("WinHttpConnect failed: " + std::to_string(::GetLastError()));
    const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    const UniqueInternet request(::WinHttpOpenRequest(connection.Get(), options.method.c_str(), path, nullptr,
                                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request) return Fail("WinHttpOpenRequest failed: " + std::to_string(::GetLastError()));
    // Wine never ends a wait on a server that accepts and stays silent unless this is set.
    DWORD receiveTimeout = options.timeoutMs;
    ::WinHttpSetOption(request.Get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receiveTimeout, sizeof receiveTimeout);
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    ::WinHttpSetOption(request.Get(), WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
    for (const auto& header : options.headers)
        ::WinHttpAddRequestHeaders(request.Get(), header.c_str(), static_cast<DWORD>(header.size()),
                                   WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);

    void* body = options.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(options.body.data());
    const auto length = static_cast<DWORD>(options.body.size());
    if (!::WinHttpSendRequest(request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, length, length, 0))
        return Fail("WinHttpSendRequest failed: " + std::to_string(::GetLastError()));
    if (!::WinHttpReceiveResponse(request.Get(), nullptr))
        return Fail("WinHttpReceiveResponse failed: " + std::to_string(::GetLastError()));

    DWORD status = 0;
    DWORD size = sizeof status;
    ::WinHttpQueryHeaders(request.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    const std::string chain = flags ? DescribeChain(request.Get()) : "\"chain\": [], \"trust_error\": null";
    const std::wstring headers = RawHeaders(request.Get());
    const std::string responseBody = ReadBody(request.Get());
    helper::PrintLine("{\"status\": " + std::to_string(status) + ", \"error\": \"\", \"headers\": " +
                      helper::JsonString(headers) + ", \"body\": " + helper::JsonString(std::string_view(responseBody)) +
                      ", " + chain + "}");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options options;
    bool usage = false;
    for (int i = 1; i < argc && !usage; ++i) {
        const std::wstring arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == L"--method" && hasValue) {
            options.method = argv[++i];
        } else if (arg == L"--header" && hasValue) {
            options.headers.push_back(argv[++i]);
        } else if (arg == L"--body" && hasValue) {
            options.body = helper::ToUtf8(argv[++i]);
        } else if (arg == L"--timeout" && hasValue) {
            options.timeoutMs = static_cast<DWORD>(std::wcstoul(argv[++i], nullptr, 10));
        } else if (arg.rfind(L"--", 0) != 0) {
            options.urls.push_back(arg);
        } else {
            usage = true;
        }
    }
    if (usage || options.urls.empty()) {
        helper::PrintError("usage: https_get.exe [--method M] [--header \"Name: value\"]... [--body TEXT] "
                           "[--timeout MS] <url>...");
        return 2;
    }
    int result = 0;
    for (const auto& url : options.urls)
        if (Request(options, url) != 0) result = 1;
    return result;
}
