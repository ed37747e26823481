#include "platform/jpeg/Jpeg.h"

#include <turbojpeg.h>

namespace vorn {

std::optional<std::string> encodeJpeg(const ImageValue& image, int quality)
{
    if (image.width <= 0 || image.height <= 0 || image.stride < image.width * 4)
        return std::nullopt;
    if (image.rgba.size() < static_cast<std::size_t>(image.stride) * static_cast<std::size_t>(image.height - 1)
            + static_cast<std::size_t>(image.width) * 4)
        return std::nullopt;
    tjhandle encoder = tjInitCompress();
    if (!encoder)
        return std::nullopt;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    int status = tjCompress2(encoder, image.rgba.data(), image.width, image.stride, image.height, TJPF_RGBA, &jpeg, &size,
                             TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
    std::optional<std::string> result;
    if (status == 0 && jpeg)
        result.emplace(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
    tjDestroy(encoder);
    return result;
}

}  // namespace vorn
