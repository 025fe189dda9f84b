// The resource filter every request of the browser passes, and the pin-failure exit it may start.
#include <atomic>
#include <string>
#include <thread>

#include "app/app_config.h"
#include "app/fatal_error_report.h"
#include "app/text_utils.h"
#include "app/url_rules.h"
#include "app/win_handles.h"
#include "browser/webview_host.h"
#include "platform/cert_pinning.h"

namespace WebView {
namespace {

constexpr DWORD kPinFailureDelayMs = 500;
constexpr wchar_t kPlainTextHeaders[] = L"Content-Type: text/plain";

// Set when the first pin-failure worker starts: at most one report per process comes from here.
std::atomic<bool> pinFailureReported{false};

ComPtr<ICoreWebView2WebResourceResponse> CreateResponse(ICoreWebView2Environment* environment, int status,
                                                        const wchar_t* reason) {
    ComPtr<ICoreWebView2WebResourceResponse> response;
    environment->CreateWebResourceResponse(nullptr, status, reason, kPlainTextHeaders, response.Put());
    return response;
}

// A response that could not be created is still handed over: an empty one leaves the request as it was.
void Answer(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args, int status,
            const wchar_t* reason) {
    if (!environment) return;
    args->put_Response(CreateResponse(environment, status, reason).Get());
}

void StartPinFailureWorker(const std::wstring& host) {
    if (pinFailureReported.exchange(true)) return;
    // From here on a shutdown leaves the end of the process to the report, also during the worker's wait.
    AnnounceFatalReport();
    try {
        std::thread(PinFailureThreadBody, host).detach();
    } catch (...) {
        // No worker, no report: the next failing request may try again.
        WithdrawFatalReport();
        pinFailureReported = false;
    }
}

}  // namespace

bool PinFailureReported() {
    return pinFailureReported.load();
}

HRESULT WebViewHost::OnWebResourceRequested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (!args) return E_FAIL;
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.Put())) || !request) return E_FAIL;

    UniqueCoTaskString rawUri;
    if (FAILED(request->get_Uri(rawUri.Put())) || !rawUri) return S_OK;
    const std::wstring uri = rawUri.Get();
    rawUri.Reset();

    if (IsInsecurePlatformUrl(uri, GetAppConfig()->homeUrl)) {
        Answer(environment.Get(), args, 403, L"HTTPS required");
        return S_OK;
    }

    // Only 'A'-'Z' fold, as everywhere in the program; the C locale's towlower does the same.
    const std::wstring lower = ToLower(uri);
    if (IsServiceWorkerScriptUrl(lower)) {
        if (environment) {
            auto response = CreateResponse(environment.Get(), 404, L"Not Found");
            if (response) args->put_Response(response.Get());
        }
        return S_OK;
    }

    if (onWebResourceRequested) onWebResourceRequested(uri, args);

    if (lower.compare(0, 8, L"https://") != 0) return S_OK;
    const std::wstring host = ParseStrictHost(uri);
    // A platform host whose chain carries none of its pins does not come back from here: the check ends the process.
    if (VerifyHostPinsCached(host, GetUrlPort(uri))) return S_OK;

    Answer(environment.Get(), args, 403, L"Blocked");
    StartPinFailureWorker(host);
    return S_OK;
}

void PinFailureThreadBody(std::wstring host) {
    ShowPinFailureAndExit(host);
}

void ShowPinFailureAndExit(const std::wstring& host) {
    ::Sleep(kPinFailureDelayMs);
    ShowDiagnosticErrorAndExit(kPinFailureCaption, kPinFailureEnglish, kPinFailureArabic, BuildPinFailureCode(host));
}

}  // namespace WebView
