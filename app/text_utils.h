#pragma once
// Text conversions and escapes shared by every subsystem. None of them fails: each has a defined result for any input.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using ByteVector = std::vector<std::uint8_t>;

// Standard alphabet; stops quietly at the first '=' or character outside the alphabet.
ByteVector Base64Decode(const std::string& text);
// Standard alphabet with '=' padding, no line breaks.
std::string Base64Encode(const ByteVector& bytes);
// Two lower-case digits per byte.
std::string BytesToHex(const ByteVector& bytes);

// Case folding here and everywhere in the program touches only 'A'-'Z' and 'a'-'z'.
bool EndsWith(const std::wstring& s, const std::wstring& suffix, bool ignoreCase);
bool EqualsIgnoreCase(const std::wstring& a, const std::wstring& b);
std::wstring ToLower(const std::wstring& text);

std::wstring HtmlEscape(const std::wstring& text);
// For a script string literal in single or double quotes; '<' and '>' become \x3C and \x3E.
std::wstring JsStringEscape(const std::wstring& text);

// Splits as a stream reads lines: no empty last piece for a trailing delimiter, no piece for an empty text.
std::vector<std::wstring> SplitString(const std::wstring& text, wchar_t delimiter);

// UTF-8 code page conversions; invalid units become U+FFFD, a failed conversion gives the empty text.
std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);

// Percent-escapes decoded over the UTF-8 bytes; '+' stays '+'.
std::wstring UrlDecode(const std::wstring& text);
// Every byte outside A-Z a-z 0-9 - . _ ~ becomes '%' and two lower-case hex digits.
std::wstring UrlEncode(const std::wstring& text);
// The same escape over bytes as they are, whatever their encoding (a value that is not UTF-8 keeps its bytes).
std::string UrlEncodeBytes(const std::string& bytes);

// One whole JSON document, comments not allowed; empty on any failure.
std::optional<nlohmann::json> TryParseJson(const std::string& text);
