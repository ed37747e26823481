#pragma once

#include "share/session/ShareSender.h"

namespace vorn {

// JPEG bytes of an image value at quality 80; nothing for any other kind of item.
std::optional<Bytes> jpegFromImage(const Item& item);

}  // namespace vorn
