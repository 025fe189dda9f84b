#pragma once
// The texts of the fatal-error report: the diagnostic window's command line, the countdown lines and the fallback
// boxes. Pure builders, no window involved.

#include <string>

// The code is ASCII, so each byte becomes one UTF-16 unit of the same value.
std::wstring WidenBytes(const std::string& bytes);

// HtmlEscape, then every '%' as "&#37;": the page travels as an about: address inside one double-quoted argument,
// where a '%' would start a percent-escape and a double quote would end the argument.
std::wstring EscapeForDiagnosticPage(const std::wstring& text);

// "mshta \"about:<html>...</html>\"" with the four texts escaped.
std::wstring BuildDiagnosticCommandLine(const std::wstring& caption, const std::wstring& englishText,
                                        const std::wstring& arabicText, const std::wstring& wideCode);

std::wstring CountdownLineEnglish(int secondsLeft);
std::wstring CountdownLineArabic(int secondsLeft);
// The countdown window's height: 600 with the code part, 500 without.
int CountdownWindowHeight(const std::wstring& code);

// The box shown instead of the countdown window when it cannot be created.
std::wstring BuildCountdownFallbackText(const std::wstring& englishText, const std::wstring& arabicText, int seconds);
// The box shown instead of the diagnostic window when it cannot be started.
std::wstring BuildDiagnosticFallbackText(const std::wstring& englishText, const std::wstring& arabicText,
                                         const std::wstring& wideCode);
