#pragma once
// Output of the test helpers: UTF-8 bytes written straight to a handle, and JSON text building.
// Wine's wprintf into a pipe stops at the first character outside the ANSI code page, so the helpers never print
// wide text through the C runtime.

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace helper {

inline std::string ToUtf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                          nullptr);
    return out;
}

inline std::wstring FromCodePage(std::string_view text, UINT codePage) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// A JSON string literal, quotes included, of UTF-8 text.
inline std::string JsonString(std::string_view utf8) {
    std::string out = "\"";
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

inline std::string JsonString(std::wstring_view text) { return JsonString(std::string_view(ToUtf8(text))); }

inline std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0f];
    }
    return out;
}

inline void WriteAll(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || !written)
            return;
        bytes.remove_prefix(written);
    }
}

inline void PrintLine(std::string_view utf8) {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    WriteAll(out, utf8);
    WriteAll(out, "\n");
}

inline void PrintError(std::string_view utf8) {
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    WriteAll(err, utf8);
    WriteAll(err, "\n");
}

}  // namespace helper
