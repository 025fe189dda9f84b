#pragma once
// Small text and file helpers shared by the unit tests.

#include <fstream>
#include <sstream>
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

// The whole file as bytes; empty when it cannot be read (the caller's parse then fails with its own message).
inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
