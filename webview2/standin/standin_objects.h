#pragma once
// The stand-in runtime's environment as the loader needs it: completing an environment creation.

#include <WebView2.h>

#include <memory>
#include <string>

#include "webview2/standin/standin_support.h"

namespace standin {

struct EnvironmentSetup {
    Runtime runtime;
    std::wstring userDataFolder;    // after the WEBVIEW2_USER_DATA_FOLDER override
    std::wstring browserArguments;  // after the WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS override
};

// Creates the user-data folder and the environment with its browser process, then calls the handler with the outcome
// (or the scenario's scripted one). Runs on the thread that asked for the environment.
void CompleteEnvironment(const EnvironmentSetup& setup, const std::shared_ptr<Scenario>& scenario,
                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace standin
