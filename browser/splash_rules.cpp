#include "browser/splash_rules.h"

#include <algorithm>

namespace {

constexpr int kDefaultLimitWidth = 700;
constexpr int kDefaultLimitHeight = 450;

// The limit shrinks to 70 % of a known screen side; single precision, truncated, as the scaling below.
int LimitFor(int limit, int screen) {
    if (screen <= 0) return limit;
    const int share = static_cast<int>(static_cast<float>(screen) * 0.7f);
    return share != 0 ? std::min(limit, share) : limit;
}

int Scaled(int length, float scale) {
    const int result = static_cast<int>(static_cast<float>(length) * scale + 0.5f);
    return result != 0 ? result : 1;
}

}  // namespace

SplashSize FitSplashSize(int imageWidth, int imageHeight, int maxWidth, int maxHeight, int screenWidth,
                         int screenHeight) {
    const int limitW = LimitFor(maxWidth != 0 ? maxWidth : kDefaultLimitWidth, screenWidth);
    const int limitH = LimitFor(maxHeight != 0 ? maxHeight : kDefaultLimitHeight, screenHeight);
    if (imageWidth <= limitW && imageHeight <= limitH) return {imageWidth, imageHeight};
    const float scale = std::min(static_cast<float>(limitW) / static_cast<float>(imageWidth),
                                 static_cast<float>(limitH) / static_cast<float>(imageHeight));
    return {Scaled(imageWidth, scale), Scaled(imageHeight, scale)};
}

void PremultiplyRow(const std::uint8_t* source, std::uint8_t* destination, std::size_t width) {
    for (std::size_t i = 0; i < width * 4; i += 4) {
        const unsigned alpha = source[i + 3];
        for (std::size_t c = 0; c < 3; ++c) destination[i + c] = static_cast<std::uint8_t>(source[i + c] * alpha / 255);
        destination[i + 3] = static_cast<std::uint8_t>(alpha);
    }
}
