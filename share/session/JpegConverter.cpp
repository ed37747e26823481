/*
 * Makes JPEG bytes from an image value or an image file's contents, both at the same quality.
 */
#include "share/session/JpegConverter.h"

#include "platform/image/ImageFile.h"

namespace vorn {

namespace {

constexpr int kJpegQuality = 80;

}  // namespace

std::optional<Bytes> jpegFromImage(const Item& item)
{
    if (const auto* image = std::get_if<ImageValue>(&item))
        return encodeJpeg(*image, kJpegQuality);
    if (const auto* file = std::get_if<DataItem>(&item))
        return jpegFromImageFile(file->bytes, kJpegQuality);
    // Any other kind of item matches neither test.
    return std::nullopt;
}

}  // namespace vorn
