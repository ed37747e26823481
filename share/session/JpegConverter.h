#pragma once

#include "share/session/ShareSender.h"

namespace vorn {

// JPEG bytes at quality 80 of an image value, or of the picture in an image file's bytes
// (a DataItem; see jpegFromImageFile); nothing for any other kind of item, or bytes that no
// image loader reads.
std::optional<Bytes> jpegFromImage(const Item& item);

}  // namespace vorn
