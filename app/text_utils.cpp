#include "app/text_utils.h"

#include <windows.h>

#include <array>
#include <climits>
#include <cstddef>
#include <string_view>

namespace {

// Constant-initialised, so it exists before any dynamic initialiser or wWinMain can reach it and needs no release.
constexpr std::string_view InitBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> MakeBase64Values() {
    std::array<std::uint8_t, 256> values{};
    values.fill(kNotInAlphabet);
    for (std::size_t i = 0; i < InitBase64Alphabet.size(); ++i) {
        values[static_cast<unsigned char>(InitBase64Alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return values;
}

constexpr std::array<std::uint8_t, 256> kBase64Values = MakeBase64Values();

constexpr char kLowerHexDigits[] = "0123456789abcdef";

wchar_t FoldAscii(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsStreamBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the two characters after a '%' as a formatted hex extraction does: blanks, a sign, then digits up to the
// first other character. So "4g" reads 4, "0x" reads 0 and "-1" reads -1 (byte 0xFF); false when no number was read.
bool ReadEscapeNumber(char first, char second, std::uint8_t& byte) {
    const char chars[2] = {first, second};
    std::size_t i = 0;
    while (i < 2 && IsStreamBlank(chars[i])) ++i;
    bool negative = false;
    if (i < 2 && (chars[i] == '+' || chars[i] == '-')) {
        negative = chars[i] == '-';
        ++i;
    }
    int value = 0;
    bool anyDigit = false;
    for (; i < 2; ++i) {
        const int digit = HexDigitValue(chars[i]);
        if (digit < 0) break;
        value = value * 16 + digit;
        anyDigit = true;
    }
    if (!anyDigit) return false;
    if (negative) value = -value;
    byte = static_cast<std::uint8_t>(static_cast<unsigned int>(value) & 0xFFu);
    return true;
}

}  // namespace

ByteVector Base64Decode(const std::string& text) {
    ByteVector bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t group = 0;
    int count = 0;
    for (const char c : text) {
        const std::uint8_t value = kBase64Values[static_cast<unsigned char>(c)];
        if (value == kNotInAlphabet) break;  // '=' included: whatever follows is never read
        group = (group << 6) | value;
        if (++count == 4) {
            bytes.push_back(static_cast<std::uint8_t>(group >> 16));
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
            bytes.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            count = 0;
        }
    }
    // Low bits beyond the last whole byte are dropped, as is a lone final character.
    if (count == 2) {
        bytes.push_back(static_cast<std::uint8_t>(group >> 4));
    } else if (count == 3) {
        bytes.push_back(static_cast<std::uint8_t>(group >> 10));
        bytes.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    return bytes;
}

std::string Base64Encode(const ByteVector& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        text.push_back(InitBase64Alphabet[(group >> 18) & 0x3F]);
        text.push_back(InitBase64Alphabet[(group >> 12) & 0x3F]);
        text.push_back(InitBase64Alphabet[(group >> 6) & 0x3F]);
        text.push_back(InitBase64Alphabet[group & 0x3F]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        text.push_back(InitBase64Alphabet[(group >> 18) & 0x3F]);
        text.push_back(InitBase64Alphabet[(group >> 12) & 0x3F]);
        text.append("==");
    } else if (rest == 2) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        text.push_back(InitBase64Alphabet[(group >> 18) & 0x3F]);
        text.push_back(InitBase64Alphabet[(group >> 12) & 0x3F]);
        text.push_back(InitBase64Alphabet[(group >> 6) & 0x3F]);
        text.push_back('=');
    }
    return text;
}

std::string BytesToHex(const ByteVector& bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        text.push_back(kLowerHexDigits[b >> 4]);
        text.push_back(kLowerHexDigits[b & 0x0F]);
    }
    return text;
}

bool EndsWith(const std::wstring& s, const std::wstring& suffix, bool ignoreCase) {
    if (suffix.size() > s.size()) return false;
    const std::size_t offset = s.size() - suffix.size();
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const wchar_t a = s[offset + i];
        const wchar_t b = suffix[i];
        if (ignoreCase ? FoldAscii(a) != FoldAscii(b) : a != b) return false;
    }
    return true;
}

bool EqualsIgnoreCase(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && EndsWith(a, b, true);
}

std::wstring ToLower(const std::wstring& text) {
    std::wstring lower(text);
    for (wchar_t& c : lower) c = FoldAscii(c);
    return lower;
}

std::wstring HtmlEscape(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (const wchar_t c : text) {
        switch (c) {
            case L'"': out.append(L"&quot;"); break;
            case L'&': out.append(L"&amp;"); break;
            case L'\'': out.append(L"&#39;"); break;
            case L'<': out.append(L"&lt;"); break;
            case L'>': out.append(L"&gt;"); break;
            default: out.push_back(c); break;
        }
    }
    return out;
}

std::wstring JsStringEscape(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (const wchar_t c : text) {
        switch (c) {
            case L'\\': out.append(L"\\\\"); break;
            case L'\'': out.append(L"\\'"); break;
            case L'"': out.append(L"\\\""); break;
            case L'\n': out.append(L"\\n"); break;
            case L'\r': out.append(L"\\r"); break;
            // Escaped so that "</script>" inside a literal cannot end the script element around it.
            case L'<': out.append(L"\\x3C"); break;
            case L'>': out.append(L"\\x3E"); break;
            default: out.push_back(c); break;
        }
    }
    return out;
}

std::vector<std::wstring> SplitString(const std::wstring& text, wchar_t delimiter) {
    std::vector<std::wstring> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find(delimiter, start);
        if (end == std::wstring::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string WideToUtf8(const std::wstring& text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int length = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string out(static_cast<std::size_t>(needed), '\0');
    const int written = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), needed, nullptr, nullptr);
    if (written <= 0) return {};
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::wstring Utf8ToWide(const std::string& text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int length = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    std::wstring out(static_cast<std::size_t>(needed), L'\0');
    const int written = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), needed);
    if (written <= 0) return {};
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::wstring UrlDecode(const std::wstring& text) {
    const std::string bytes = WideToUtf8(text);
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::uint8_t byte = 0;
        if (bytes[i] == '%' && i + 2 < bytes.size() && ReadEscapeNumber(bytes[i + 1], bytes[i + 2], byte)) {
            out.push_back(static_cast<char>(byte));
            i += 3;
        } else {
            out.push_back(bytes[i]);
            ++i;
        }
    }
    return Utf8ToWide(out);
}

std::string UrlEncodeBytes(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                                b == '-' || b == '.' || b == '_' || b == '~';
        if (unreserved) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kLowerHexDigits[b >> 4]);
            out.push_back(kLowerHexDigits[b & 0x0F]);
        }
    }
    return out;
}

std::wstring UrlEncode(const std::wstring& text) {
    const std::string encoded = UrlEncodeBytes(WideToUtf8(text));
    return std::wstring(encoded.begin(), encoded.end());  // ASCII only
}

std::optional<nlohmann::json> TryParseJson(const std::string& text) {
    // The library's lexer takes a NUL byte for the end of the input, which would accept "{}\0anything". No JSON
    // text can hold a raw NUL, so such a text is no document.
    if (text.find('\0') != std::string::npos) return std::nullopt;
    try {
        return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    } catch (...) {
        // Parse, type and any other error alike: the caller only needs to know there is no document.
        return std::nullopt;
    }
}
