#pragma once
// Built-in values kept out of the executable's plain bytes, decoded at run time.

#include <cstddef>
#include <cstdint>
#include <string>

struct ScrambledText {
    const unsigned char* data;
    std::size_t size;
    std::uint64_t seed;
};

// Writes the decoded bytes of text into out, which must hold text.size bytes. The keystream must match
// tools/gen_edition.py.
inline void RevealInto(const ScrambledText& text, unsigned char* out) {
    std::uint64_t state = text.seed;
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < text.size; ++i) {
        if (i % 8 == 0) {
            state += 0x9E3779B97F4A7C15ull;
            std::uint64_t z = state;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            word = z ^ (z >> 31);
        }
        out[i] = static_cast<unsigned char>(text.data[i] ^ ((word >> (8 * (i % 8))) & 0xFF));
    }
}

inline std::string RevealText(const ScrambledText& text) {
    std::string result(text.size, '\0');
    RevealInto(text, reinterpret_cast<unsigned char*>(result.data()));
    return result;
}

// The generator accepts only ASCII for these values, so widening byte by byte is exact.
inline std::wstring RevealWide(const ScrambledText& text) {
    const std::string narrow = RevealText(text);
    return std::wstring(narrow.begin(), narrow.end());
}
