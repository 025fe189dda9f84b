#include "webview2/standin/standin_environment.h"

#include <map>
#include <thread>

#include "webview2/standin/chromium_browser.h"
#include "webview2/standin/standin_controller.h"
#include "webview2/standin/standin_events.h"
#include "webview2/standin/standin_resources.h"
#include "webview2/standin/standin_settings.h"
#include "webview2/standin/webview2_standin.h"

namespace standin {
namespace {

thread_local std::map<uint64_t, Environment*> liveEnvironments;
std::atomic<uint64_t> nextEnvironmentId{1};

// The whole content of a response body stream, from its current position.
std::string ReadStream(IStream* content) {
    std::string body;
    if (!content) return body;
    char buffer[16 * 1024];
    ULONG read = 0;
    while (SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0) body.append(buffer, read);
    return body;
}

}  // namespace

Environment::Environment(EnvironmentSetup setup, std::shared_ptr<Scenario> scenario)
    : id_(nextEnvironmentId++), dispatcher_(ThreadDispatcher()), setup_(std::move(setup)),
      scenario_(std::move(scenario)) {
    liveEnvironments[id_] = this;
}

Environment::~Environment() {
    liveEnvironments.erase(id_);
    if (watch_) ::SetEvent(watch_->stop.Get());
    // Closing the pipe ends a browser that is still running.
}

HRESULT Environment::Start() {
    if (!::CreateDirectoryW(setup_.userDataFolder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return HRESULT_FROM_WIN32(::GetLastError());
    const std::wstring executable = setup_.runtime.folder + L"\\" + webview2_standin::kBrowserExecutable;
    if (!IsFile(executable)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (!dispatcher_) return E_FAIL;
    return setup_.runtime.Chromium() ? StartChromium() : StartPageless();
}

HRESULT Environment::StartPageless() {
    const std::wstring executable = setup_.runtime.folder + L"\\" + webview2_standin::kBrowserExecutable;
    // Only the read end is inheritable, and only from the start, so no other child can keep the write end open.
    UniqueKernelHandle readEnd;
    UniqueKernelHandle writeEnd;
    if (!::CreatePipe(readEnd.Put(), writeEnd.Put(), nullptr, 0) ||
        !::SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        return HRESULT_FROM_WIN32(::GetLastError());

    std::wstring commandLine = L"\"" + executable + L"\" --embedded-browser-webview=1 --user-data-dir=\"" +
                               setup_.userDataFolder + L"\" --standin-exit-delay-ms=" +
                               std::to_wstring(scenario_->ExitDelayMs());
    if (!setup_.browserArguments.empty()) commandLine += L" " + setup_.browserArguments;

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = readEnd.Get();
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &process))
        return HRESULT_FROM_WIN32(::GetLastError());
    UniqueKernelHandle thread(process.hThread);
    UniqueKernelHandle owned(process.hProcess);
    processId_ = process.dwProcessId;
    input_ = std::move(writeEnd);
    return WatchBrowser(owned.Get());
}

HRESULT Environment::StartChromium() {
    const HRESULT hr = ChromiumBrowser::Acquire(setup_, scenario_->ExitDelayMs(), chromium_);
    if (FAILED(hr)) return hr;
    processId_ = chromium_->ProcessId();
    return WatchBrowser(chromium_->Process());
}

HRESULT Environment::WatchBrowser(HANDLE process) {
    auto watch = std::make_shared<Watch>();
    if (!::DuplicateHandle(::GetCurrentProcess(), process, ::GetCurrentProcess(), watch->process.Put(),
                           0, FALSE, DUPLICATE_SAME_ACCESS))
        return HRESULT_FROM_WIN32(::GetLastError());
    watch->stop.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!watch->stop) return HRESULT_FROM_WIN32(::GetLastError());
    watch_ = watch;

    // The exit is sent, not posted, to the UI thread: a teardown waiting in CoWaitForMultipleHandles receives sent
    // messages but (under Wine) not posted ones.
    std::thread([watch, window = dispatcher_, id = id_] {
        const HANDLE handles[] = {watch->process.Get(), watch->stop.Get()};
        if (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0)
            ::SendMessageW(window, kBrowserExitedMessage, static_cast<WPARAM>(id), 0);
    }).detach();
    return S_OK;
}

void Environment::ControllerOpened() {
    ++openControllers_;
    if (chromium_) chromium_->ControllerOpened();
}

void Environment::ControllerClosed() {
    if (chromium_) chromium_->ControllerClosed();
    if (--openControllers_ > 0) return;
    closeRequested_ = true;
    input_.Reset();  // the page-less browser sees the end of its input and exits
}

void Environment::OnBrowserExited() {
    if (exited_) return;
    exited_ = true;
    DWORD exitCode = 0;
    ::GetExitCodeProcess(watch_->process.Get(), &exitCode);
    const bool closeRequested = chromium_ ? chromium_->CloseRequested() : closeRequested_;
    const auto kind = closeRequested && exitCode == 0 ? COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL
                                                       : COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
    Trace("browserProcessExited", {{"browserProcessId", processId_}, {"exitKind", kind}, {"exitCode", exitCode}});
    const auto args = Make<BrowserExitedArgs>(kind, processId_);
    exitHandlers_.Raise(this, args.Get());
}

HRESULT STDMETHODCALLTYPE Environment::CreateWebResourceResponse(IStream* content, int statusCode,
                                                                 LPCWSTR reasonPhrase, LPCWSTR headers,
                                                                 ICoreWebView2WebResourceResponse** response) {
    return Guard([&] {
        if (!response) return E_POINTER;
        *response = nullptr;
        const HRESULT hr = scenario_->Failure("CreateWebResourceResponse");
        if (FAILED(hr)) return hr;
        return HandOut(Make<ResourceResponse>(statusCode, reasonPhrase ? reasonPhrase : L"", headers ? headers : L"",
                                              ReadStream(content)),
                       response);
    });
}

HRESULT STDMETHODCALLTYPE Environment::CreateCoreWebView2Controller(
    HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    return Guard([&] {
        HRESULT hr = handler ? S_OK : E_POINTER;
        if (SUCCEEDED(hr) && !::IsWindow(parentWindow)) hr = E_INVALIDARG;
        if (SUCCEEDED(hr) && exited_) hr = kInvalidState;
        if (SUCCEEDED(hr)) hr = scenario_->Failure("CreateCoreWebView2Controller");
        Trace("createController", {{"hr", HexResult(hr)}});
        if (FAILED(hr)) return hr;

        auto complete = [self = ComPtr<Environment>::Share(this), parentWindow,
                         done = ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::Share(handler)] {
            self->CompleteController(parentWindow, done.Get());
        };
        if (scenario_->CompleteInsideCall()) {
            complete();
            return S_OK;
        }
        return PostTask(std::move(complete)) ? S_OK : E_FAIL;
    });
}

void Environment::CompleteController(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    HRESULT hr = scenario_->Failure("CreateCoreWebView2ControllerCompleted");
    if (SUCCEEDED(hr) && !::IsWindow(parent)) hr = HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    if (SUCCEEDED(hr) && exited_) hr = kInvalidState;
    ComPtr<Controller> controller;
    if (SUCCEEDED(hr) && !scenario_->NullResult("CreateCoreWebView2ControllerCompleted"))
        controller = Make<Controller>(ComPtr<Environment>::Share(this), parent);
    using Handler = ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
    auto finish = [controller, done = ComPtr<Handler>::Share(handler)](HRESULT outcome) {
        const ComPtr<Controller> handedOut = SUCCEEDED(outcome) ? controller : ComPtr<Controller>();
        Trace("controllerCreated", {{"hr", HexResult(outcome)}, {"controller", static_cast<bool>(handedOut)}});
        if (controller && !handedOut) controller->Close();
        done->Invoke(outcome, handedOut.Get());
    };
    // Chromium's controller is handed out once its page is attached and prepared.
    if (SUCCEEDED(hr) && controller && chromium_) {
        controller->AttachPage(std::move(finish));
        return;
    }
    finish(hr);
}

void HandleBrowserExited(uint64_t environmentId) {
    const auto it = liveEnvironments.find(environmentId);
    if (it == liveEnvironments.end()) return;
    const auto environment = ComPtr<Environment>::Share(it->second);
    environment->OnBrowserExited();
}

void CompleteEnvironment(const EnvironmentSetup& setup, const std::shared_ptr<Scenario>& scenario,
                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    HRESULT hr = scenario->Failure("CreateCoreWebView2EnvironmentCompleted");
    ComPtr<Environment> environment;
    if (SUCCEEDED(hr) && !scenario->NullResult("CreateCoreWebView2EnvironmentCompleted")) {
        try {
            environment = Make<Environment>(setup, scenario);
            hr = environment->Start();
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        } catch (...) {
            hr = E_UNEXPECTED;
        }
        if (FAILED(hr)) environment = nullptr;
    }
    auto finish = [setup, environment, done = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::Share(
                                           handler)](HRESULT outcome) {
        const ComPtr<Environment> handedOut = SUCCEEDED(outcome) ? environment : ComPtr<Environment>();
        Trace("environmentCreated", {{"hr", HexResult(outcome)},
                                     {"environment", static_cast<bool>(handedOut)},
                                     {"browserFolder", Text(setup.runtime.folder)},
                                     {"version", Text(setup.runtime.version)},
                                     {"userDataFolder", Text(setup.userDataFolder)},
                                     {"browserArguments", Text(setup.browserArguments)},
                                     {"browserProcessId", handedOut ? handedOut->BrowserProcessId() : 0}});
        done->Invoke(outcome, handedOut.Get());
    };
    // Chromium's environment is handed out once the browser answers, so that every later call meets a live browser.
    if (environment && environment->Chromium()) {
        environment->Chromium()->WhenReady(std::move(finish));
        return;
    }
    finish(hr);
}

}  // namespace standin
