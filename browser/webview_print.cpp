// The host's print request: the printer dialog, then the WebView2 print API with the chosen printer, the outcome
// posted back to the page as a printResult message.
#include "browser/printer_dialog.h"
#include "browser/webview_host.h"

#include "webview2_callback.h"

namespace WebView {
namespace {

void PostResult(ICoreWebView2* view, const wchar_t* json) {
    if (view) view->PostWebMessageAsJson(json);
}

// The print settings for one printer, or the message that says why there are none.
ComPtr<ICoreWebView2PrintSettings> SettingsFor(const ComPtr<ICoreWebView2Environment>& environment,
                                               const std::wstring& printerName, const wchar_t*& failure) {
    auto environment6 = environment.As<ICoreWebView2Environment6>();
    if (!environment6) {
        failure = PrintResult::kNoEnvironment;
        return nullptr;
    }
    ComPtr<ICoreWebView2PrintSettings> settings;
    if (FAILED(environment6->CreatePrintSettings(settings.Put())) || !settings) {
        failure = PrintResult::kNoSettings;
        return nullptr;
    }
    auto settings2 = settings.As<ICoreWebView2PrintSettings2>();
    if (!settings2 || FAILED(settings2->put_PrinterName(printerName.c_str()))) {
        failure = PrintResult::kNoPrinterName;
        return nullptr;
    }
    return settings;
}

// One dialog's entry in the host's list for as long as ShowSystemPrintDialog waits for it.
class OpenDialogEntry {
public:
    OpenDialogEntry(std::vector<HWND*>& list, HWND* dialog) : list_(list) { list_.push_back(dialog); }
    ~OpenDialogEntry() { list_.pop_back(); }
    OpenDialogEntry(const OpenDialogEntry&) = delete;
    OpenDialogEntry& operator=(const OpenDialogEntry&) = delete;

private:
    std::vector<HWND*>& list_;
};

}  // namespace

HRESULT OnPrintCompleted(ICoreWebView2* view, HRESULT errorCode, COREWEBVIEW2_PRINT_STATUS printStatus) {
    PostResult(view, PrintCompletionMessage(errorCode, static_cast<int>(printStatus)));
    return S_OK;
}

bool WebViewHost::HandOverReleaseToPrintDialogs() {
    if (openPrintDialogs.empty()) return false;
    releaseAfterPrintDialogs = true;
    for (HWND* dialog : openPrintDialogs) {
        if (*dialog) ::EndDialog(*dialog, IDCANCEL);
    }
    return true;
}

void WebViewHost::ShowSystemPrintDialog() {
    if (!webview) return;
    // The dialog's loop dispatches this thread's messages: a close of the window or the teardown message may tear
    // the host down meanwhile, and the host must outlive this call.
    HWND dialog = nullptr;
    std::wstring printerName;
    {
        OpenDialogEntry entry(openPrintDialogs, &dialog);
        printerName = ShowPrinterSelectionDialog(parentWindow, &dialog);
    }
    if (releaseAfterPrintDialogs) {
        // A choice made after the teardown prints nothing. The teardown has cleared the host's global already, and
        // nothing up this call's stack touches the host after it returns, so the last dialog frees it here.
        if (openPrintDialogs.empty()) delete this;
        return;
    }
    if (!webview) return;
    if (printerName.empty()) {
        PostResult(webview.Get(), PrintResult::kCancelled);
        return;
    }
    const wchar_t* failure = nullptr;
    ComPtr<ICoreWebView2PrintSettings> settings = SettingsFor(environment, printerName, failure);
    if (!settings) {
        PostResult(webview.Get(), failure);
        return;
    }
    auto view16 = webview.As<ICoreWebView2_16>();
    if (!view16) {
        PostResult(webview.Get(), PrintResult::kNoPrintApi);
        return;
    }
    // The handler keeps the browser alive on its own, so a completion after the host has gone still reaches the page.
    auto handler = webview2::Callback<ICoreWebView2PrintCompletedHandler>(
        [view = webview](HRESULT errorCode, COREWEBVIEW2_PRINT_STATUS status) {
            return OnPrintCompleted(view.Get(), errorCode, status);
        });
    // Refused at once, the request gets no completion: the page still learns that nothing was printed.
    if (!handler || FAILED(view16->Print(settings.Get(), handler.Get()))) {
        PostResult(webview.Get(), PrintResult::kFailed);
    }
}

}  // namespace WebView
