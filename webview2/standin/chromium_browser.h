#pragma once
// The Chromium backend's browser: the stand-in's browser process supervising one Chromium over its DevTools pipe.
// Every environment of this process on the same user-data folder shares it, as the runtime's environments do.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/win_handles.h"
#include "webview2/standin/cdp_connection.h"

namespace standin {

struct EnvironmentSetup;

class ChromiumBrowser : public std::enable_shared_from_this<ChromiumBrowser> {
public:
    // The running browser of setup's user-data folder, or a new one. Fails in the call when it cannot be started;
    // WhenReady tells when it answers.
    static HRESULT Acquire(const EnvironmentSetup& setup, DWORD exitDelayMs, std::shared_ptr<ChromiumBrowser>& out);
    ~ChromiumBrowser();
    ChromiumBrowser(const ChromiumBrowser&) = delete;
    ChromiumBrowser& operator=(const ChromiumBrowser&) = delete;

    DWORD ProcessId() const { return processId_; }
    HANDLE Process() const { return process_.Get(); }
    const std::shared_ptr<CdpConnection>& Cdp() const { return cdp_; }
    // done runs on this thread once the browser answered (S_OK) or could not (a failure).
    void WhenReady(std::function<void(HRESULT)> done);

    // Open controllers over all environments: the last one closed ends the browser.
    void ControllerOpened() { ++openControllers_; }
    void ControllerClosed();
    bool CloseRequested() const { return closeRequested_; }
    void Kill();

private:
    ChromiumBrowser() = default;
    HRESULT Start(const EnvironmentSetup& setup, DWORD exitDelayMs);

    std::wstring folder_;
    UniqueKernelHandle process_;
    DWORD processId_ = 0;
    std::shared_ptr<CdpConnection> cdp_;
    std::vector<std::function<void(HRESULT)>> waiting_;
    HRESULT ready_ = S_FALSE;  // S_FALSE while the first answer is outstanding
    int openControllers_ = 0;
    bool closeRequested_ = false;
};

// The Unix form of a Windows path (through Wine); empty where there is none.
std::string UnixPath(const std::wstring& path);

}  // namespace standin
