/*
 * Makes image files in memory and decodes JPEG bytes back to pixels, so a test can feed a
 * conversion and measure its result. The PNGs go through pngImage, which asks a callback for each
 * pixel and lets gdk-pixbuf encode them; the GIF and SVG are fixed bytes. On the way back
 * decodeJpeg fills a packed RGB buffer, DecodedJpeg::at picks one pixel out of it, and near
 * compares that with the wanted colour.
 */
#include "tests/support/TestImages.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <turbojpeg.h>

#include "platform/base/Owned.h"

#include <cstdlib>
#include <random>
#include <stdexcept>

namespace vorn::test {

std::string pngImage(int width, int height, const std::function<Rgba(int x, int y)>& pixel)
{
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    if (!image)
        throw std::runtime_error("no pixbuf");
    guchar* pixels = gdk_pixbuf_get_pixels(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgba value = pixel(x, y);
            // Rows start stride bytes apart, which may be more than width * 4, since gdk-pixbuf
            // can pad them.
            guchar* at
                = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(x) * 4;
            at[0] = value.r;
            at[1] = value.g;
            at[2] = value.b;
            at[3] = value.a;
        }
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", &error, nullptr);
    // Released before the check, so the throwing path doesn't leak it.
    g_object_unref(image);
    if (!saved) {
        std::string why = error ? error->message : "PNG not written";
        g_clear_error(&error);
        throw std::runtime_error(why);
    }
    // Frees the buffer once the string below has copied it, by size because PNG data holds zero
    // bytes.
    const Owned<gchar, g_free> owned(buffer);
    return std::string(buffer, size);
}

std::string halfTransparentPng()
{
    return pngImage(32, 16, [](int x, int) { return x < 16 ? Rgba {255, 0, 0, 255} : Rgba {0, 0, 0, 0}; });
}

std::string tinyGif()
{
    // Red, transparent / blue, red; colour 2 of the palette is the transparent one.
    static const unsigned char gif[] = {
        0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x02, 0x00, 0x91, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00,
        0x00, 0xff, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x02, 0x00, 0x2c,
        0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x02, 0x04, 0x04, 0xc5, 0x10, 0x05, 0x00, 0x3b,
    };
    return std::string(reinterpret_cast<const char*>(gif), sizeof gif);
}

std::string halfBlueSvg()
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="32" height="16" viewBox="0 0 32 16">
  <rect x="0" y="0" width="16" height="16" fill="#0000ff"/>
</svg>
)";
}

std::string noisePngWithLargeJpeg()
{
    constexpr int kTile = 64;
    // The fixed seed gives the same noise on each run.
    std::mt19937 random(7);
    std::vector<Rgba> tile(kTile * kTile);
    for (auto& each : tile)
        each = Rgba {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                     static_cast<std::uint8_t>(random()), 255};
    // Pixel (70, 65) takes tile entry 1 * 64 + 6 = 70.
    return pngImage(6000, 3000,
                    [&tile](int x, int y) { return tile[static_cast<std::size_t>((y % kTile) * kTile + x % kTile)]; });
}

Rgba DecodedJpeg::at(int x, int y) const
{
    // Three bytes a pixel, no row padding: (1, 2) at width 32 starts at (2 * 32 + 1) * 3 = 195.
    // The caller keeps x and y inside the image.
    const auto* pixel = &rgb[static_cast<std::size_t>(y * width + x) * 3];
    return {pixel[0], pixel[1], pixel[2], 255};
}

std::optional<DecodedJpeg> decodeJpeg(const std::string& bytes)
{
    const Owned<void, tjDestroy> owner(tjInitDecompress());
    tjhandle decoder = owner.get();
    if (!decoder)
        return std::nullopt;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    DecodedJpeg image;
    int subsampling = 0;
    int colorspace = 0;
    bool decoded = tjDecompressHeader3(decoder, data, bytes.size(), &image.width, &image.height, &subsampling, &colorspace) == 0;
    if (decoded) {
        image.rgb.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3);
        // Pitch 0 means rows of exactly width * 3 bytes, as the buffer was sized and as at()
        // counts.
        decoded = tjDecompress2(decoder, data, bytes.size(), image.rgb.data(), image.width, 0, image.height, TJPF_RGB, 0) == 0;
    }
    if (!decoded)
        return std::nullopt;
    return image;
}

bool near(Rgba got, Rgba wanted, int tolerance)
{
    // The bytes are promoted to int, so a difference can be negative before abs; alpha isn't
    // compared.
    return std::abs(got.r - wanted.r) <= tolerance && std::abs(got.g - wanted.g) <= tolerance
        && std::abs(got.b - wanted.b) <= tolerance;
}

}  // namespace vorn::test
