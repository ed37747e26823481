/*
 * Checks that the described rows fit their buffer, then has TurboJPEG compress them; the
 * ImageValue overload only wraps its pixels as four-channel rows.
 */
#include "platform/jpeg/Jpeg.h"

#include <turbojpeg.h>

#include "platform/base/Owned.h"

namespace vorn {

std::optional<std::string> encodeJpeg(const PixelRows& rows, int quality)
{
    if (rows.channels != 3 && rows.channels != 4)
        return std::nullopt;
    if (!rows.pixels || rows.width <= 0 || rows.height <= 0 || rows.stride < rows.width * rows.channels)
        return std::nullopt;
    // The last row needs no padding: 10 by 2 RGB pixels at stride 32 need 32 + 30 = 62 bytes.
    if (rows.size < static_cast<std::size_t>(rows.stride) * static_cast<std::size_t>(rows.height - 1)
            + static_cast<std::size_t>(rows.width) * static_cast<std::size_t>(rows.channels))
        return std::nullopt;
    const Owned<void, tjDestroy> encoder(tjInitCompress());
    if (!encoder)
        return std::nullopt;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    int status = tjCompress2(encoder.get(), rows.pixels, rows.width, rows.stride, rows.height,
                             rows.channels == 4 ? TJPF_RGBA : TJPF_RGB, &jpeg, &size, TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
    std::optional<std::string> result;
    if (status == 0 && jpeg)
        result.emplace(reinterpret_cast<const char*>(jpeg), size);
    // TurboJPEG allocated this buffer, so it is freed with its own function, after the copy and on
    // failure alike.
    tjFree(jpeg);
    return result;
}

std::optional<std::string> encodeJpeg(const ImageValue& image, int quality)
{
    return encodeJpeg(PixelRows {image.rgba.data(), image.rgba.size(), image.width, image.height, image.stride, 4}, quality);
}

}  // namespace vorn
