#pragma once
// Window procedures of the program's top-level windows: the player window paints the bilingual loading text while
// no browser covers it, and its destruction ends the message loop.

#include <windows.h>

// "جاري التحميل... Loading...", one line.
extern const wchar_t kLoadingText[];

LRESULT CALLBACK PlayerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Light grey, centred on the class's black background.
void PaintLoadingText(HWND window);
