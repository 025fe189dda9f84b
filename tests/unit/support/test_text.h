#pragma once
// Small text helpers shared by the unit tests.

#include <string>

// Upper-cases only 'a'-'z', the way the program's case folding sees letters.
inline std::wstring AsciiUpper(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return text;
}

// For failure messages: printable ASCII and line feeds as they are, every other unit as '?'.
inline std::string Narrow(const std::wstring& text) {
    std::string out;
    for (const wchar_t c : text) out += (c >= 0x20 && c < 0x7f) || c == L'\n' ? static_cast<char>(c) : '?';
    return out;
}
