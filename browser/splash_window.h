#pragma once
// The process-wide GDI+ session and the splash: a layered, topmost tool window showing the PNG of resource 102,
// centred on the primary screen, draggable, closed by its owner or by its own timer. UI thread only.

#include <windows.h>

inline constexpr UINT_PTR kSplashTimerId = 9999;
inline constexpr UINT kSplashTimeoutMs = 15000;
inline constexpr wchar_t kSplashWindowClass[] = L"KembraTransparentSplashClass";
inline constexpr wchar_t kSplashWindowTitle[] = L"Kembra Splash";

// The open splash; null when there is none.
extern HWND SplashWindow;
// 0 while GDI+ is not running.
extern ULONG_PTR GdiplusToken;
extern bool SplashClassRegistered;

bool StartGdiplus();
void ShutdownGdiplus();
// The open splash when there is one; otherwise a new one, or null (nothing is shown or reported on failure).
// instance null: the executable's module. Limits of 0: 700 and 450.
HWND CreateSplashWindow(HINSTANCE instance, int maxWidth, int maxHeight);
// Closes the splash when one is open; any number of times.
void CloseSplash();
LRESULT CALLBACK SplashWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
