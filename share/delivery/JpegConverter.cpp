#include "share/delivery/JpegConverter.h"

#include "platform/image/ImageFile.h"

namespace vorn {

namespace {

constexpr int kJpegQuality = 80;

}  // namespace

std::optional<Bytes> jpegFromPixels(const ImageValue& image)
{
    return encodeJpeg(image, kJpegQuality);
}

std::optional<Bytes> jpegFromImageFileBytes(std::string_view fileBytes)
{
    return jpegFromImageFile(fileBytes, kJpegQuality);
}

}  // namespace vorn
