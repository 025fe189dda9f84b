#include "webview2/standin/chromium_browser.h"

#include <map>

#include "webview2/standin/chromium_launch.h"
#include "webview2/standin/standin_environment.h"
#include "webview2/standin/webview2_standin.h"

namespace standin {
namespace {

constexpr char kDefaultChromium[] = "/usr/lib/chromium/chromium";
constexpr DWORD kDefaultTimeoutMs = 15000;

// One browser per user-data folder (compared without case, as Windows compares paths).
thread_local std::map<std::wstring, std::weak_ptr<ChromiumBrowser>> runningBrowsers;

std::wstring FolderKey(std::wstring folder) {
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    for (wchar_t& c : folder) c = static_cast<wchar_t>(::towlower(c == L'/' ? L'\\' : c));
    return folder;
}

std::string ReadFileText(const std::wstring& path) {
    UniqueKernelHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
    if (!file) return {};
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
    return text;
}

bool WriteFileText(const std::wstring& path, const std::string& text) {
    UniqueKernelHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    return file && ::WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

std::wstring WindowsPathOfUnix(const std::string& path) {
    std::wstring windows = L"Z:" + FromUtf8(path);
    for (wchar_t& c : windows) c = c == L'/' ? L'\\' : c;
    return windows;
}

}  // namespace

std::string UnixPath(const std::wstring& path) {
    using ToUnix = char*(CDECL*)(LPCWSTR);
    static const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix) return {};
    char* unix = toUnix(path.c_str());
    if (!unix) return {};
    std::string text = unix;
    ::HeapFree(::GetProcessHeap(), 0, unix);
    return text;
}

HRESULT ChromiumBrowser::Acquire(const EnvironmentSetup& setup, DWORD exitDelayMs,
                                 std::shared_ptr<ChromiumBrowser>& out) {
    const std::wstring key = FolderKey(setup.userDataFolder);
    if (const auto it = runningBrowsers.find(key); it != runningBrowsers.end()) {
        if (auto running = it->second.lock(); running && running->cdp_->Connected() && !running->closeRequested_) {
            out = std::move(running);
            return S_OK;
        }
    }
    std::shared_ptr<ChromiumBrowser> browser(new ChromiumBrowser());
    browser->folder_ = key;
    const HRESULT hr = browser->Start(setup, exitDelayMs);
    if (FAILED(hr)) return hr;
    runningBrowsers[key] = browser;
    out = std::move(browser);
    return S_OK;
}

ChromiumBrowser::~ChromiumBrowser() {
    const auto it = runningBrowsers.find(folder_);
    if (it != runningBrowsers.end() && it->second.expired()) runningBrowsers.erase(it);
    if (cdp_) cdp_->Close();  // the browser process sees the end of its input and ends Chromium
}

HRESULT ChromiumBrowser::Start(const EnvironmentSetup& setup, DWORD exitDelayMs) {
    const std::wstring executable = setup.runtime.folder + L"\\" + webview2_standin::kBrowserExecutable;
    const std::string folder = UnixPath(setup.userDataFolder);
    if (folder.empty()) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);  // not under Wine: no Chromium to start

    static std::atomic<unsigned> nextPipe{1};
    const std::wstring tag = std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(nextPipe++) + L"-" +
                             std::to_wstring(::GetTickCount64());
    const std::wstring pipeIn = setup.userDataFolder + L"\\standin-pipe-" + tag + L".in";
    const std::wstring pipeOut = setup.userDataFolder + L"\\standin-pipe-" + tag + L".out";
    const std::wstring launchFile = setup.userDataFolder + L"\\standin-chromium-" + tag + L".launch";

    ChromiumLaunch launch;
    launch.chromium = ToUtf8(GetVariable(webview2_standin::kChromiumVariable).value_or(FromUtf8(kDefaultChromium)));
    launch.profile = folder + "/EBWebView";
    const auto hosts = GetVariable(webview2_standin::kChromiumHostsVariable);
    const auto nssHosts = GetVariable(L"NSS_WRAPPER_HOSTS");
    if (hosts && !hosts->empty()) launch.hostsText = ReadFileText(*hosts);
    else if (nssHosts && !nssHosts->empty()) launch.hostsText = ReadFileText(WindowsPathOfUnix(ToUtf8(*nssHosts)));
    launch.trustedSpki = ToUtf8(GetVariable(webview2_standin::kChromiumTrustVariable).value_or(L""));
    launch.language = ToUtf8(setup.language);
    launch.browserArguments = setup.browserArguments;
    launch.extraArguments = GetVariable(webview2_standin::kChromiumArgumentsVariable).value_or(L"");
    launch.pipeIn = UnixPath(pipeIn);
    launch.pipeOut = UnixPath(pipeOut);
    launch.log = folder + "/chromium.log";
    if (launch.pipeIn.empty() || launch.pipeOut.empty()) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);

    const std::wstring shell = L"/bin/sh -c " + QuoteWindowsArgument(FromUtf8(ChromiumShellScript(launch)));
    if (!WriteFileText(launchFile, ToUtf8(shell) + "\n" + ToUtf8(pipeIn) + "\n" + ToUtf8(pipeOut) + "\n"))
        return HRESULT_FROM_WIN32(::GetLastError());
    Trace("chromiumStart", {{"chromium", launch.chromium}, {"arguments", ChromiumArguments(launch)}});

    // Commands go down the browser process's standard input, answers come up its standard output.
    UniqueKernelHandle inputRead, inputWrite, outputRead, outputWrite;
    if (!::CreatePipe(inputRead.Put(), inputWrite.Put(), nullptr, 1 << 20) ||
        !::CreatePipe(outputRead.Put(), outputWrite.Put(), nullptr, 1 << 20) ||
        !::SetHandleInformation(inputRead.Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) ||
        !::SetHandleInformation(outputWrite.Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        return HRESULT_FROM_WIN32(::GetLastError());
    std::wstring commandLine = L"\"" + executable + L"\" --embedded-browser-webview=1 --user-data-dir=\"" +
                               setup.userDataFolder + L"\" --standin-exit-delay-ms=" + std::to_wstring(exitDelayMs) +
                               L" --standin-chromium-launch=\"" + launchFile + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead.Get();
    startup.hStdOutput = outputWrite.Get();
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &process))
        return HRESULT_FROM_WIN32(::GetLastError());
    UniqueKernelHandle thread(process.hThread);
    process_.Reset(process.hProcess);
    processId_ = process.dwProcessId;
    inputRead.Reset();
    outputWrite.Reset();  // only the browser process may hold it, so its end is the end of the stream

    const DWORD timeoutMs = static_cast<DWORD>(
        std::wcstoul(GetVariable(webview2_standin::kCdpTimeoutVariable).value_or(L"0").c_str(), nullptr, 10));
    cdp_ = CdpConnection::Open(std::move(inputWrite), std::move(outputRead), timeoutMs ? timeoutMs : kDefaultTimeoutMs);
    // Windows the pages open (window.open, target=_blank) have no place here: every target with an opener is closed.
    cdp_->OnEvents("", [weak = std::weak_ptr<CdpConnection>(cdp_)](const std::string& method,
                                                                   const nlohmann::json& params) {
        const auto cdp = weak.lock();
        if (!cdp || method != "Target.targetCreated") return;
        const auto& info = params["targetInfo"];
        if (info.value("openerId", std::string()).empty()) return;
        Trace("newWindowClosed", {{"uri", info.value("url", std::string())}});
        cdp->Send("Target.closeTarget", {{"targetId", info.value("targetId", std::string())}});
    });
    cdp_->Send("Target.setDiscoverTargets", {{"discover", true}});
    // Chromium needs a while to start: the first command waits for it with the connection's time-out.
    cdp_->Send("Browser.getVersion", nlohmann::json::object(), "", [weak = weak_from_this()](const CdpResult& result) {
        const auto self = weak.lock();
        if (!self) return;
        const DWORD failure = result.error == "timeout" ? ERROR_TIMEOUT : ERROR_BROKEN_PIPE;
        self->ready_ = result.Ok() ? S_OK : HRESULT_FROM_WIN32(failure);
        Trace("chromiumReady", {{"ok", result.Ok()}, {"error", result.error},
                                {"product", result.value.value("product", std::string())}});
        auto waiting = std::move(self->waiting_);
        for (auto& done : waiting) done(self->ready_);
    });
    return S_OK;
}

void ChromiumBrowser::WhenReady(std::function<void(HRESULT)> done) {
    if (ready_ == S_FALSE) {
        waiting_.push_back(std::move(done));
        return;
    }
    const HRESULT hr = ready_;
    PostTask([done = std::move(done), hr] { done(hr); });
}

void ChromiumBrowser::ControllerClosed() {
    if (--openControllers_ > 0) return;
    closeRequested_ = true;
    cdp_->Close();
}

void ChromiumBrowser::Kill() {
    if (process_) ::TerminateProcess(process_.Get(), 1);
}

}  // namespace standin
