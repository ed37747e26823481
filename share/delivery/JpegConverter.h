#pragma once

#include "share/core/ShareItem.h"

#include <optional>
#include <string_view>

namespace vorn {

// JPEG bytes at quality 80 of a picture's pixels, or of the picture in an image file's bytes
// in any format an image loader reads (see jpegFromImageFile); nothing when they can't be.
std::optional<Bytes> jpegFromPixels(const ImageValue& image);
std::optional<Bytes> jpegFromImageFileBytes(std::string_view fileBytes);

}  // namespace vorn
