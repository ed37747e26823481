#pragma once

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

// The image encoded as JPEG at `quality` (0-100), or nothing when it can't be.
std::optional<std::string> encodeJpeg(const ImageValue& image, int quality);

}  // namespace vorn
