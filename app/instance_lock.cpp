#include "app/instance_lock.h"

#include <cstdint>

#include "app/text_utils.h"

std::wstring BuildInstanceMutexName(const std::wstring& key) {
    // FNV-1a with a basis of our own (not the published 0xCBF29CE484222325), one step per whole UTF-16 unit. Keep
    // both unchanged: another name lets two builds of the same key run side by side.
    std::uint64_t h = 0x14650FB0739D0383ull;
    for (const wchar_t unit : ToLower(key)) {
        h ^= static_cast<std::uint16_t>(unit);
        h *= 0x100000001B3ull;
    }

    wchar_t digits[16];
    int count = 0;
    do {
        digits[count++] = L"0123456789abcdef"[h & 0xF];
        h >>= 4;
    } while (h != 0);

    std::wstring name = L"Local\\KembraPlayer.WebView2.";
    while (count > 0) name.push_back(digits[--count]);
    return name;
}
