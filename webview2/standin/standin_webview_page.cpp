// The webview's side of the Chromium backend: its page's events raised as the webview's, and ExecuteScript.

#include "webview2/standin/standin_webview.h"

#include <atomic>
#include <mutex>

#include "webview2/standin/standin_events.h"
#include "webview2/standin/webview2_standin.h"

namespace standin {
namespace {

// Guards printSink, which SetPrintSink may replace while a print completes. The completion holds
// the lock only to copy the sink and calls the copy after releasing it, so a sink may itself call
// SetPrintSink without deadlock.
std::mutex printSinkLock;
webview2_standin::PrintSink printSink;
// One count for the whole process, so prints from several webviews never share a name. It restarts
// at 1 with each process, where CREATE_ALWAYS then overwrites an earlier print-1.pdf.
std::atomic<unsigned> nextPrint{1};

// Without a folder this succeeds and leaves path empty. Otherwise path is set before the file is
// created, so the trace names the file even when creating it fails.
HRESULT WritePrintFile(const std::string& pdf, std::wstring& path) {
    const auto folder = GetVariable(webview2_standin::kPrintFolderVariable);
    if (!folder || folder->empty()) return S_OK;
    path = *folder + L"\\print-" + std::to_wstring(nextPrint++) + L".pdf";
    UniqueKernelHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    if (!file || !::WriteFile(file.Get(), pdf.data(), static_cast<DWORD>(pdf.size()), &written, nullptr) ||
        written != pdf.size())
        return HRESULT_FROM_WIN32(::GetLastError());
    return S_OK;
}

// Any success code counts as printed. A sink must wrap its Win32 error: a bare 1801
// (ERROR_INVALID_PRINTER_NAME) is positive and would pass as success, while the wrapped 0x80070709
// gives PRINTER_UNAVAILABLE.
COREWEBVIEW2_PRINT_STATUS PrintStatus(HRESULT hr) {
    if (SUCCEEDED(hr)) return COREWEBVIEW2_PRINT_STATUS_SUCCEEDED;
    if (hr == HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME)) return COREWEBVIEW2_PRINT_STATUS_PRINTER_UNAVAILABLE;
    return COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR;
}

}  // namespace

// Needs a page: unlike ExecuteScript, this doesn't test page_. The callback owns copies of the
// printer name and the handler and doesn't use the webview itself.
void WebView::PrintPage(const std::wstring& printerName, ComPtr<ICoreWebView2PrintCompletedHandler> done) {
    page_->PrintToPdf([printerName, done](HRESULT made, const std::string& pdf) {
        HRESULT hr = made;
        std::wstring path;
        // When no PDF was made, sink and file are both skipped and the failure goes on to the
        // handler.
        if (SUCCEEDED(hr)) {
            webview2_standin::PrintSink sink;
            {
                std::lock_guard<std::mutex> hold(printSinkLock);
                sink = printSink;
            }
            hr = sink ? sink(printerName, pdf) : WritePrintFile(pdf, path);
        }
        const COREWEBVIEW2_PRINT_STATUS status = PrintStatus(hr);
        Trace("printedPdf", {{"printerName", Text(printerName)}, {"bytes", pdf.size()},
                             {"file", path.empty() ? Json(nullptr) : Json(Text(path))}});
        Trace("printCompleted", {{"errorCode", HexResult(hr)}, {"status", status}});
        if (done) done->Invoke(hr, status);
    });
}

HRESULT STDMETHODCALLTYPE WebView::ExecuteScript(LPCWSTR javaScript,
                                                 ICoreWebView2ExecuteScriptCompletedHandler* handler) {
    return Guard([&] {
        // The closed state is tested first, so a null script on a closed webview gives
        // kInvalidState, not E_INVALIDARG.
        const HRESULT hr = closed_ ? kInvalidState : (javaScript ? S_OK : E_INVALIDARG);
        // Refused calls are traced too, hence before the early return and with a script that may
        // be null.
        Trace("executeScript", {{"script", TextOrNull(javaScript)}, {"hr", HexResult(hr)}});
        if (FAILED(hr)) return hr;
        auto done = ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>::Share(handler);
        if (page_) {
            page_->ExecuteScript(javaScript, [done](HRESULT outcome, const std::string& json) {
                Trace("executeScriptCompleted", {{"hr", HexResult(outcome)}, {"json", json}});
                if (done) done->Invoke(outcome, FromUtf8(json).c_str());
            });
            return S_OK;
        }
        // Without a page every script gives undefined.
        return Later([done](WebView&) {
            // The script is neither run nor parsed on this path, so even one with a syntax error
            // completes with S_OK.
            if (done) done->Invoke(S_OK, L"null");
        });
    });
}

// The handlers' verdict is read only after Raise, since they cancel through args. True tells the
// page to drop the navigation.
bool WebView::PageNavigationStarting(const std::wstring& uri, uint64_t navigationId) {
    const auto args = Make<NavigationStartingArgs>(uri);
    navigationStarting_.Raise(this, args.Get());
    const bool cancelled = args->Cancelled();
    Trace("navigationStarting", {{"uri", Text(uri)}, {"navigationId", navigationId}, {"cancelled", cancelled}});
    return cancelled;
}

void WebView::PageNavigationCompleted(const std::wstring& uri, uint64_t navigationId, bool success,
                                      COREWEBVIEW2_WEB_ERROR_STATUS status) {
    CompleteNavigation(uri, navigationId, success, status);
    // Page actions follow the completion and are skipped for a failed navigation.
    if (success) RunPageActions(uri);
}

void WebView::PageMessage(const std::wstring& uri, const std::string& json) {
    // Parsing without exceptions turns malformed JSON into a discarded value, and such a message
    // is dropped without trace or event.
    const nlohmann::json message = nlohmann::json::parse(json, nullptr, false);
    if (message.is_discarded()) return;
    std::optional<std::wstring> text;
    // Only a JSON string has a text form: "hi" gives the text hi and keeps its quotes in jsonText.
    // An object such as {"a": 1} leaves text empty and is dumped again without spaces, as {"a":1}.
    if (message.is_string()) text = FromUtf8(message.get<std::string>());
    const std::wstring jsonText = FromUtf8(message.dump());
    Trace("pageMessage", {{"uri", Text(uri)}, {"json", Text(jsonText)}, {"isString", text.has_value()}});
    const auto args = Make<WebMessageArgs>(jsonText, text);
    webMessageReceived_.Raise(this, args.Get());
}

PageOwner::ResourceOutcome WebView::PageResourceRequest(const std::wstring& uri,
                                                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                                        const nlohmann::json& headers) {
    ResourceOutcome outcome;
    // The page's own requests come from its document; workers run in targets of their own, not attached here.
    const auto args = RaiseResourceRequest(uri, context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT,
                                           headers);
    if (!args) return outcome;
    outcome.raised = true;
    outcome.response = args->Response();
    // Headers are handed back only when a handler changed them, so an untouched request leaves
    // outcome.headers at its default.
    if (args->Request().Headers().Changed()) outcome.headers = args->Request().Headers().Entries();
    return outcome;
}

bool WebView::PageNewWindow(const std::wstring& uri) {
    const auto args = Make<NewWindowArgs>(uri);
    newWindowRequested_.Raise(this, args.Get());
    Trace("newWindowRequested", {{"uri", Text(uri)}, {"handled", args->Handled()}});
    return args->Handled();
}

COREWEBVIEW2_PERMISSION_STATE WebView::PagePermission(const std::wstring& uri, COREWEBVIEW2_PERMISSION_KIND kind) {
    Trace("permissionRequested", {{"uri", Text(uri)}, {"kind", kind}});
    const auto args = Make<PermissionArgs>(uri, kind);
    permissionRequested_.Raise(this, args.Get());
    COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    // DEFAULT remains the answer if get_State writes nothing.
    args->get_State(&state);
    return state;
}

void WebView::PageFullscreen(bool contains) {
    Trace("containsFullScreenElement", {{"value", contains}});
    // The event has no arguments object: handlers get null, and the new value goes only to the
    // trace here.
    fullscreenChanged_.Raise(this, static_cast<IUnknown*>(nullptr));
}

}  // namespace standin

namespace webview2_standin {

void SetPrintSink(PrintSink sink) {
    // An empty sink brings back the file output. A print that has already copied the old sink
    // still uses it.
    std::lock_guard<std::mutex> hold(standin::printSinkLock);
    standin::printSink = std::move(sink);
}

}  // namespace webview2_standin
