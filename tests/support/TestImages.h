#pragma once

// Image files in the formats users share, made for a test, and the pixels of the JPEG the
// service received, to see what a conversion made of them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorn::test {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// A PNG (written by gdk-pixbuf) whose pixel at (x, y) is pixel(x, y), alpha and all.
std::string pngImage(int width, int height, const std::function<Rgba(int x, int y)>& pixel);
// A 32 × 16 PNG: its left half opaque red, its right half transparent black.
std::string halfTransparentPng();
// A 2 × 2 GIF with one transparent pixel.
std::string tinyGif();
// A 32 × 16 SVG: its left half a blue rectangle, its right half nothing.
std::string halfBlueSvg();
// A PNG of a few megabytes whose JPEG at quality 80 is larger than the image limit
// (8,000,000 bytes): a tile of random pixels, repeated; PNG compresses the repetition,
// JPEG can't compress the noise.
std::string noisePngWithLargeJpeg();

struct DecodedJpeg {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    Rgba at(int x, int y) const;
};

// The pixels of a JPEG; nothing when the bytes are no JPEG.
std::optional<DecodedJpeg> decodeJpeg(const std::string& bytes);

// True when each of the three colours is within `tolerance` of the wanted one.
bool near(Rgba got, Rgba wanted, int tolerance = 24);

}  // namespace vorn::test
