#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

// Pixels as the clipboard hands them over: 8-bit RGBA rows, `stride` bytes apart.
struct ImageValue {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<std::uint8_t> rgba;
};

// Rows of 8-bit pixels held elsewhere, `stride` bytes apart: RGB (3 channels) or RGBA (4, the
// alpha left out of the JPEG). `size` is how many bytes `pixels` holds.
struct PixelRows {
    const std::uint8_t* pixels = nullptr;
    std::size_t size = 0;
    int width = 0;
    int height = 0;
    int stride = 0;
    int channels = 4;
};

// The pixels encoded as JPEG at `quality` (0-100), or nothing when they can't be.
std::optional<std::string> encodeJpeg(const PixelRows& rows, int quality);
std::optional<std::string> encodeJpeg(const ImageValue& image, int quality);

}  // namespace vorn
