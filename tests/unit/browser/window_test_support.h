#pragma once
// Helpers of the window tests: a watcher that answers the message box the code under test shows, and the services
// slots recorded.

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "browser/webview_host.h"
#include "browser/window_support.h"

namespace host_test {

// Waits on its own thread for a message box of this process, notes its caption, text and owner, and presses OK.
class MessageBoxAnswerer {
public:
    MessageBoxAnswerer();
    ~MessageBoxAnswerer();
    MessageBoxAnswerer(const MessageBoxAnswerer&) = delete;
    MessageBoxAnswerer& operator=(const MessageBoxAnswerer&) = delete;

    bool Answered();  // joins the watcher; true when a box was found and pressed
    std::wstring caption;
    std::wstring text;
    HWND owner = nullptr;

private:
    void Watch();
    std::atomic<bool> stop_{false};
    bool found_ = false;
    std::thread thread_;
};

// The services of the windows, counted; installed for the lifetime of the object.
struct RecordedServices {
    RecordedServices();
    ~RecordedServices();
    static int splashCloses;
    static int printDialogs;
    static WebView::WebViewHost* printedHost;
};

}  // namespace host_test
