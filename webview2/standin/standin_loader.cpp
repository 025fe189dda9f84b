// The loader functions of the stand-in runtime: runtime presence and environment creation.

#include <WebView2.h>

#include <new>

#include "app/win_handles.h"
#include "webview2/standin/standin_environment.h"
#include "webview2/standin/standin_support.h"

using namespace standin;

namespace {

struct OptionValues {
    Json trace = nullptr;
    std::wstring additionalBrowserArguments;
    std::wstring language;
};

Json ReadText(ICoreWebView2EnvironmentOptions* options,
              HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*), std::wstring* copy) {
    LPWSTR value = nullptr;
    if (FAILED((options->*get)(&value)) || !value) return nullptr;
    UniqueCoTaskMem owner(value);
    if (copy) *copy = value;
    return ToUtf8(value);
}

OptionValues ReadOptions(ICoreWebView2EnvironmentOptions* options) {
    OptionValues values;
    if (!options) return values;
    BOOL singleSignOn = FALSE;
    Json exclusive = nullptr;
    ComPtr<ICoreWebView2EnvironmentOptions2> options2;
    if (SUCCEEDED(options->QueryInterface(__uuidof(ICoreWebView2EnvironmentOptions2),
                                          reinterpret_cast<void**>(options2.Put())))) {
        BOOL value = FALSE;
        if (SUCCEEDED(options2->get_ExclusiveUserDataFolderAccess(&value))) exclusive = value != FALSE;
    }
    values.trace = {
        {"additionalBrowserArguments", ReadText(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments,
                                                &values.additionalBrowserArguments)},
        {"language", ReadText(options, &ICoreWebView2EnvironmentOptions::get_Language, &values.language)},
        {"targetCompatibleBrowserVersion",
         ReadText(options, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion, nullptr)},
        {"allowSingleSignOnUsingOSPrimaryAccount",
         SUCCEEDED(options->get_AllowSingleSignOnUsingOSPrimaryAccount(&singleSignOn)) ? Json(singleSignOn != FALSE)
                                                                                        : Json(nullptr)},
        {"exclusiveUserDataFolderAccess", exclusive},
    };
    return values;
}

// As the runtime does: the variable, else the argument, else "<executable>.WebView2" beside the executable.
std::wstring EffectiveUserDataFolder(PCWSTR argument, const std::optional<std::wstring>& variable) {
    if (variable && !variable->empty()) return *variable;
    if (argument && *argument) return argument;
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length) + L".WebView2";
}

HRESULT CheckApartment() {
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    const HRESULT hr = ::CoGetApartmentType(&type, &qualifier);
    if (FAILED(hr)) return hr;
    return type == APTTYPE_STA || type == APTTYPE_MAINSTA ? S_OK : RPC_E_CHANGED_MODE;
}

}  // namespace

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder, LPWSTR* versionInfo) {
    if (!versionInfo) return E_POINTER;
    *versionInfo = nullptr;
    try {
        Runtime runtime;
        const HRESULT hr = FindRuntime(browserExecutableFolder, runtime);
        Trace("browserVersion",
              {{"browserExecutableFolder", TextOrNull(browserExecutableFolder)}, {"hr", HexResult(hr)}});
        return FAILED(hr) ? hr : CopyOut(runtime.version, versionInfo);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

STDAPI CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
    try {
        if (!environmentCreatedHandler) return E_POINTER;
        HRESULT hr = CheckApartment();
        if (FAILED(hr)) return hr;
        std::shared_ptr<Scenario> scenario;
        hr = LoadScenario(scenario);
        if (FAILED(hr)) return hr;

        const auto browserFolderVariable = GetVariable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
        const auto userDataVariable = GetVariable(L"WEBVIEW2_USER_DATA_FOLDER");
        const auto argumentsVariable = GetVariable(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
        const OptionValues options = ReadOptions(environmentOptions);

        EnvironmentSetup setup;
        hr = scenario->Failure("CreateCoreWebView2EnvironmentWithOptions");
        if (SUCCEEDED(hr)) hr = FindRuntime(browserExecutableFolder, setup.runtime);
        setup.userDataFolder = EffectiveUserDataFolder(userDataFolder, userDataVariable);
        setup.browserArguments = argumentsVariable && !argumentsVariable->empty() ? *argumentsVariable
                                                                                  : options.additionalBrowserArguments;
        setup.language = options.language;
        Trace("createEnvironment", {{"browserExecutableFolder", TextOrNull(browserExecutableFolder)},
                                    {"userDataFolder", TextOrNull(userDataFolder)},
                                    {"variables",
                                     {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", TextOrNull(browserFolderVariable)},
                                      {"WEBVIEW2_USER_DATA_FOLDER", TextOrNull(userDataVariable)},
                                      {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", TextOrNull(argumentsVariable)}}},
                                    {"options", options.trace},
                                    {"hr", HexResult(hr)},
                                    {"tickMs", ::GetTickCount64()}});
        if (FAILED(hr)) return hr;

        auto complete = [setup, scenario,
                         done = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::Share(
                             environmentCreatedHandler)] { CompleteEnvironment(setup, scenario, done.Get()); };
        if (scenario->CompleteInsideCall()) {
            complete();
            return S_OK;
        }
        return PostTask(std::move(complete)) ? S_OK : E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
