#pragma once
// The player window's browser: one content item shown by its type, under the navigation policy, with print
// requests, fullscreen and the page-loaded message from its pages.

#include <windows.h>

#include <string>

#include <WebView2.h>

struct PlayerPageState {
    bool fullscreen = false;  // borderless over the monitor
    bool shown = false;       // shown by the Initialized callback or by "pageLoaded"
    HWND window = nullptr;    // while null, page messages change nothing
    std::wstring generatedPage;  // the address the runtime reports for the page the player generated; empty: none
};
// The one record for the whole process; UI thread only.
extern PlayerPageState PlayerPage;

// Attaches the browser to window and starts loading the content of AppConfig. False for a null window (nothing
// shown) or after a failed Initialize (the failure box has been shown).
bool CreatePlayerWindow(HINSTANCE instance, HWND window);

void OnPlayerWebMessage(const std::wstring& message);
void HandlePlayerPageMessage(const std::wstring& message, PlayerPageState& state);
void OnPlayerResourceRequested(const std::wstring& uri, ICoreWebView2WebResourceRequestedEventArgs* args);
void OnPlayerNavigationStarting(const std::wstring& uri, bool& cancel);
void OnPlayerInitialized(bool success, HRESULT hr);
