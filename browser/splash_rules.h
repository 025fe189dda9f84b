#pragma once
// Pure rules of the splash: the size that fits the picture on the screen, and its premultiplied pixels. No window.

#include <cstddef>
#include <cstdint>

struct SplashSize {
    int width = 0;
    int height = 0;
    bool operator==(const SplashSize&) const = default;
};

// Limits of 0 mean 700 x 450; each limit shrinks to 70 % of a screen side that is known; the picture is never
// enlarged and keeps its aspect ratio up to rounding.
SplashSize FitSplashSize(int imageWidth, int imageHeight, int maxWidth, int maxHeight, int screenWidth,
                         int screenHeight);

// Converts width pixels of one row, bytes blue, green, red, alpha, into premultiplied alpha for a layered window.
void PremultiplyRow(const std::uint8_t* source, std::uint8_t* destination, std::size_t width);
