#pragma once
// Texts built into the program from files of the source tree (browser/pages), byte for byte, by
// tools/embed_texts.py.

#include <cstddef>

struct EmbeddedText {
    const unsigned char* data;  // UTF-8, followed by one NUL not counted in size
    std::size_t size;
};

namespace embedded {
extern const EmbeddedText kLoaderScript;
extern const EmbeddedText kPrintBlockScript;
extern const EmbeddedText kWatermarkScript;
extern const EmbeddedText kPrintButtonScript;
extern const EmbeddedText kNavBarScript;
extern const EmbeddedText kPlayerPage;
}  // namespace embedded
