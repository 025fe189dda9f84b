#pragma once
// The environment: one browser process, the factory of controllers, responses and print settings.

#include <WebView2.h>

#include <memory>
#include <string>

#include "webview2/standin/standin_com.h"
#include "webview2/standin/standin_settings.h"
#include "webview2/standin/standin_support.h"

namespace standin {

struct EnvironmentSetup {
    Runtime runtime;
    std::wstring userDataFolder;    // after the WEBVIEW2_USER_DATA_FOLDER override
    std::wstring browserArguments;  // after the WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS override
    std::wstring language;          // the options' Language
};

class ChromiumBrowser;

// Creates the user-data folder and the environment with its browser process, then calls the handler with the outcome
// (or the scenario's scripted one). Runs on the thread that asked for the environment.
void CompleteEnvironment(const EnvironmentSetup& setup, const std::shared_ptr<Scenario>& scenario,
                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

class Environment final : public Object<ICoreWebView2Environment6> {
public:
    Environment(EnvironmentSetup setup, std::shared_ptr<Scenario> scenario);
    ~Environment() override;

    HRESULT Start();

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase,
                                                        LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override;
    HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* eventHandler,
                                                       EventRegistrationToken* token) override {
        return Guard([&] {
            HRESULT hr = scenario_->Failure("add_BrowserProcessExited");
            if (SUCCEEDED(hr)) hr = exitHandlers_.Add(eventHandler, token);
            Trace("register", {{"name", "BrowserProcessExited"}, {"hr", HexResult(hr)}});
            return hr;
        });
    }
    HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override {
        return Guard([&] {
            exitHandlers_.Remove(token);
            Trace("unregister", {{"name", "BrowserProcessExited"}});
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE CreatePrintSettings(ICoreWebView2PrintSettings** printSettings) override {
        return Guard([&] {
            if (!printSettings) return E_POINTER;
            *printSettings = nullptr;
            const HRESULT hr = scenario_->Failure("CreatePrintSettings");
            if (FAILED(hr)) return hr;
            return HandOut(Make<PrintSettings>(scenario_), printSettings);
        });
    }

    const std::shared_ptr<Scenario>& GetScenario() const { return scenario_; }
    DWORD BrowserProcessId() const { return processId_; }
    bool BrowserExited() const { return exited_; }
    // The Chromium backend's browser; null with the page-less one.
    const std::shared_ptr<ChromiumBrowser>& Chromium() const { return chromium_; }
    void ControllerOpened();
    void ControllerClosed();
    void Kill() {
        Trace("kill", {{"browserProcessId", processId_}});
        if (watch_) ::TerminateProcess(watch_->process.Get(), 1);
    }
    void OnBrowserExited();

protected:
    bool Answers(REFIID iid) const override {
        if (IsEqualIID(iid, __uuidof(ICoreWebView2Environment))) return true;
        if (IsEqualIID(iid, __uuidof(ICoreWebView2Environment5))) return !scenario_->Absent("ICoreWebView2Environment5");
        if (IsEqualIID(iid, __uuidof(ICoreWebView2Environment6))) return !scenario_->Absent("ICoreWebView2Environment6");
        return false;
    }

private:
    // Shared with the thread that waits for the browser process to end.
    struct Watch {
        UniqueKernelHandle process;
        UniqueKernelHandle stop;
    };

    void CompleteController(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
    HRESULT StartPageless();
    HRESULT StartChromium();
    HRESULT WatchBrowser(HANDLE process);

    uint64_t id_;
    HWND dispatcher_;
    EnvironmentSetup setup_;
    std::shared_ptr<Scenario> scenario_;
    std::shared_ptr<Watch> watch_;
    UniqueKernelHandle input_;  // write end of the page-less browser's standard input
    std::shared_ptr<ChromiumBrowser> chromium_;
    DWORD processId_ = 0;
    int openControllers_ = 0;
    bool closeRequested_ = false;
    bool exited_ = false;
    EventList<ICoreWebView2BrowserProcessExitedEventHandler> exitHandlers_;
};

}  // namespace standin
