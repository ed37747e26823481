#include "share/session/JpegConverter.h"

namespace vorn {

std::optional<Bytes> jpegFromImage(const Item& item)
{
    const auto* image = std::get_if<ImageValue>(&item);
    if (!image)
        return std::nullopt;
    return encodeJpeg(*image, 80);
}

}  // namespace vorn
