#include "platform/image/ImageFile.h"

#include "platform/base/RuntimeLibrary.h"
#include "platform/jpeg/Jpeg.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace vorn {

namespace {

// The file is handed to the loader in pieces, so that a picture found too large while its
// header is read is given up before the rest is decoded.
constexpr std::size_t kWritePiece = 64 * 1024;

// GObject's and GLib's functions are found through gdk-pixbuf, which needs them.
#define VORN_PIXBUF_FUNCTIONS(F)                                                                                                 \
    F(loaderNew, gdk_pixbuf_loader_new)                                                                                          \
    F(loaderWrite, gdk_pixbuf_loader_write)                                                                                      \
    F(loaderClose, gdk_pixbuf_loader_close)                                                                                      \
    F(loaderPixbuf, gdk_pixbuf_loader_get_pixbuf)                                                                                \
    F(colorspace, gdk_pixbuf_get_colorspace)                                                                                     \
    F(bitsPerSample, gdk_pixbuf_get_bits_per_sample)                                                                             \
    F(channels, gdk_pixbuf_get_n_channels)                                                                                       \
    F(hasAlpha, gdk_pixbuf_get_has_alpha)                                                                                        \
    F(width, gdk_pixbuf_get_width)                                                                                               \
    F(height, gdk_pixbuf_get_height)                                                                                             \
    F(rowstride, gdk_pixbuf_get_rowstride)                                                                                       \
    F(byteLength, gdk_pixbuf_get_byte_length)                                                                                    \
    F(pixels, gdk_pixbuf_get_pixels)                                                                                             \
    F(signalConnect, g_signal_connect_data)                                                                                      \
    F(objectUnref, g_object_unref)                                                                                               \
    F(errorFree, g_error_free)

struct PixbufLibrary {
    VORN_RUNTIME_FUNCTIONS(VORN_PIXBUF_FUNCTIONS)
};

// The gdk-pixbuf the program was built against, or nothing when it can't be loaded.
const PixbufLibrary* pixbufLibrary()
{
    return loadRuntimeFunctions<PixbufLibrary>({"libgdk_pixbuf-2.0.so.0"}).value_or(nullptr);
}

// One decode: the loader, and whether the picture it announced is too large to take.
struct Decode {
    const PixbufLibrary& pixbuf;
    GdkPixbufLoader* loader = nullptr;
    bool tooLarge = false;
    bool closed = false;

    ~Decode()
    {
        if (!loader)
            return;
        // A loader must be closed, once, before it goes; what it says then no longer matters.
        if (!closed)
            close();
        pixbuf.objectUnref(loader);
    }

    static void sizePrepared(GdkPixbufLoader*, int width, int height, gpointer data)
    {
        static_cast<Decode*>(data)->tooLarge = static_cast<long long>(width) * height > kMaxDecodedPixels;
    }

    // Feeds the whole file; false when the loader refuses it or the picture is too large.
    bool write(std::string_view bytes)
    {
        for (std::size_t at = 0; at < bytes.size() && !tooLarge; at += kWritePiece) {
            const auto piece = bytes.substr(at, kWritePiece);
            GError* error = nullptr;
            if (!pixbuf.loaderWrite(loader, reinterpret_cast<const guchar*>(piece.data()), piece.size(), &error)) {
                if (error)
                    pixbuf.errorFree(error);
                return false;
            }
        }
        return !tooLarge;
    }

    // Ends the file: false when the loader found it incomplete or broken.
    bool close()
    {
        GError* error = nullptr;
        closed = true;
        const bool complete = pixbuf.loaderClose(loader, &error);
        if (error)
            pixbuf.errorFree(error);
        return complete;
    }
};

// What shows through a transparent pixel: white, as on a page.
void flattenOntoWhite(guchar* pixels, int width, int height, int stride)
{
    for (int y = 0; y < height; ++y) {
        guchar* pixel = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        for (int x = 0; x < width; ++x, pixel += 4) {
            const unsigned alpha = pixel[3];
            for (int channel = 0; channel < 3; ++channel)
                pixel[channel] = static_cast<guchar>((pixel[channel] * alpha + 255 * (255 - alpha) + 127) / 255);
            pixel[3] = 255;
        }
    }
}

}  // namespace

std::optional<std::string> jpegFromImageFile(std::string_view bytes, int quality)
{
    const PixbufLibrary* pixbuf = pixbufLibrary();
    if (!pixbuf || bytes.empty())
        return std::nullopt;
    Decode decode {*pixbuf, pixbuf->loaderNew()};
    if (!decode.loader)
        return std::nullopt;
    pixbuf->signalConnect(decode.loader, "size-prepared", G_CALLBACK(&Decode::sizePrepared), &decode, nullptr, GConnectFlags(0));
    if (!decode.write(bytes) || !decode.close())
        return std::nullopt;
    GdkPixbuf* picture = pixbuf->loaderPixbuf(decode.loader);
    if (!picture || pixbuf->colorspace(picture) != GDK_COLORSPACE_RGB || pixbuf->bitsPerSample(picture) != 8)
        return std::nullopt;
    const int channels = pixbuf->channels(picture);
    const bool alpha = pixbuf->hasAlpha(picture);
    if (channels != (alpha ? 4 : 3))
        return std::nullopt;
    // The loader's own picture, which nobody else sees: flattened where it lies.
    guchar* pixels = pixbuf->pixels(picture);
    const int width = pixbuf->width(picture);
    const int height = pixbuf->height(picture);
    const int stride = pixbuf->rowstride(picture);
    if (alpha)
        flattenOntoWhite(pixels, width, height, stride);
    return encodeJpeg(PixelRows {pixels, pixbuf->byteLength(picture), width, height, stride, channels}, quality);
}

}  // namespace vorn
