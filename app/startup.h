#pragma once
// The start-up sequence and shutdown of the program; returns the process exit code.

#include <windows.h>

#include <cstdint>

// The UI thread's id: written once, right after COM is initialised and before any other thread exists.
inline std::uint32_t UiThreadId = 0;

int RunApplication(HINSTANCE instance, const wchar_t* commandLine);
