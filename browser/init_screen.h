#pragma once
// The init screen: a 1024x768 browser window at the built-in start address, with the print-redirect script and the
// floating toolbar in every page. Each https tenant site it starts to open becomes the home address.

#include <windows.h>

#include <string>

#include <WebView2.h>

// True when the window and its browser exist and the start address is loading. False without a window (nothing
// shown; InitScreenHost stays null) or after a failed Initialize (the failure box has been shown).
bool CreateInitScreen(HINSTANCE instance);

// The host's callbacks, bound to the init window.
void OnInitWebMessage(HWND window, const std::wstring& message);
void OnInitNavigationStarting(const std::wstring& uri, bool& cancel);
void OnInitNavigationCompleted(HWND window, bool isSuccess, COREWEBVIEW2_WEB_ERROR_STATUS webErrorStatus);
void OnInitInitialized(bool success, HRESULT hr);

// Borderless over the whole monitor and back to the exact placement from before.
void ToggleInitFullscreen(HWND window);

extern bool InitScreenFullscreen;
extern WINDOWPLACEMENT InitScreenPlacement;
