#pragma once
// The start-up sequence and shutdown of the program; returns the process exit code.

#include <windows.h>

int RunApplication(HINSTANCE instance, const wchar_t* commandLine);
