// minimal_requests.exe <request list file>
// The baseline of scripts/benchmark_startup.py: a plain WinHTTP client making a list of requests in order, one after
// the other, on one session with the program's own TLS and request options (no proxy, no redirects, the same
// time-outs) and nothing else: no window, no pin checks, no pre-flights of its own. Each line of the file is one
// request, "METHOD URL CONTENT-TYPE BODY-HEX" ("-" for no content type or an empty body); the HEAD pre-flights the
// program makes are lines of their own. Prints one line per request ("<status> <METHOD> <URL>", status 0 when it
// failed, with the WinHTTP error). Exit code 0 when every request got a response, 1 when one failed, 2 usage.

#include <windows.h>

#include <winhttp.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/win_handles.h"
#include "tests/helpers/helper_output.h"

namespace {

struct Request {
    std::wstring method;
    std::wstring url;
    std::wstring contentType;
    std::string body;
};

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

bool ReadRequests(const wchar_t* path, std::vector<Request>& requests) {
    std::ifstream file(path);
    if (!file) return false;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string method, url, contentType, body;
        if (!(fields >> method >> url >> contentType >> body)) continue;
        requests.push_back({helper::FromCodePage(method, CP_UTF8), helper::FromCodePage(url, CP_UTF8),
                            contentType == "-" ? std::wstring() : helper::FromCodePage(contentType, CP_UTF8),
                            body == "-" ? std::string() : FromHex(body)});
    }
    return true;
}

void SetDword(HINTERNET handle, DWORD option, DWORD value) {
    ::WinHttpSetOption(handle, option, &value, sizeof value);
}

// The status of one request, or 0 with error set.
DWORD Send(HINTERNET session, const Request& request, DWORD& error) {
    wchar_t host[256] = {};
    wchar_t path[2048] = {};
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 2048;
    error = 0;
    if (!::WinHttpCrackUrl(request.url.c_str(), 0, 0, &parts)) return error = ::GetLastError(), 0;
    const UniqueInternet connection(::WinHttpConnect(session, host, parts.nPort, 0));
    if (!connection) return error = ::GetLastError(), 0;
    const DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    const UniqueInternet handle(::WinHttpOpenRequest(connection.Get(), request.method.c_str(), path, nullptr,
                                                     WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, secure));
    if (!handle) return error = ::GetLastError(), 0;
    SetDword(handle.Get(), WINHTTP_OPTION_GLOBAL_SERVER_CREDS, 1);
    SetDword(handle.Get(), WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_REDIRECTS);
    if (!request.contentType.empty()) {
        const std::wstring line = L"Content-Type: " + request.contentType;
        ::WinHttpAddRequestHeaders(handle.Get(), line.c_str(), static_cast<DWORD>(line.size()),
                                   WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    }
    const auto length = static_cast<DWORD>(request.body.size());
    void* body = length ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA;
    if (!::WinHttpSendRequest(handle.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, length, length, 0) ||
        !::WinHttpReceiveResponse(handle.Get(), nullptr))
        return error = ::GetLastError(), 0;
    DWORD status = 0;
    DWORD size = sizeof status;
    ::WinHttpQueryHeaders(handle.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    // Read to the end, as the program does, so that the connection can be kept.
    for (;;) {
        DWORD available = 0;
        if (!::WinHttpQueryDataAvailable(handle.Get(), &available) || available == 0) break;
        std::string chunk(available, '\0');
        DWORD read = 0;
        if (!::WinHttpReadData(handle.Get(), chunk.data(), available, &read) || read == 0) break;
    }
    return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<Request> requests;
    if (argc != 2 || !ReadRequests(argv[1], requests) || requests.empty()) {
        std::fputs("usage: minimal_requests.exe <request list file>\n", stderr);
        return 2;
    }
    const UniqueInternet session(::WinHttpOpen(L"minimal_requests", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return 1;
    ::WinHttpSetTimeouts(session.Get(), 10000, 10000, 30000, 30000);
    SetDword(session.Get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, 30000);
    int failed = 0;
    for (const Request& request : requests) {
        DWORD error = 0;
        const DWORD status = Send(session.Get(), request, error);
        std::printf("%lu %s %s", status, helper::ToUtf8(request.method).c_str(), helper::ToUtf8(request.url).c_str());
        if (status == 0) std::printf(" error %lu", error);
        std::printf("\n");
        failed |= status == 0;
    }
    std::fflush(stdout);
    return failed;
}
