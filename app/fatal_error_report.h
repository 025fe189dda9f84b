#pragma once
// The fatal-error report: tears the browsers down through the pre-exit hook, puts the diagnostic code on the
// clipboard, shows a countdown window and a detached diagnostic window, then ends the process with code 0.
// May be raised on any thread; only one report runs per process.

#include <string>

using PreExitHook = void (*)();

// Written on the UI thread, read by the report on any thread.
void SetPreExitHook(PreExitHook hook);
// Runs the hook at most once per process.
void RunPreExitHookOnce();

[[noreturn]] void ShowDiagnosticErrorAndExit(const std::wstring& caption, const std::wstring& englishText,
                                             const std::wstring& arabicText, const std::string& code);
