#pragma once

// Image files in any format but JPEG become JPEG here: gdk-pixbuf decodes them (PNG, GIF,
// TIFF and BMP with its own loaders, SVG with librsvg's, WebP with webp-pixbuf-loader's, and
// whatever other loaders are installed), transparency is flattened onto white, and encodeJpeg
// writes the result. gdk-pixbuf is opened the first time a file is decoded, not linked, so
// that no other share loads it or the image libraries it brings.

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// Pictures with more pixels than this are not decoded: far above any camera's, far below
// what would exhaust the memory of a desktop.
inline constexpr long long kMaxDecodedPixels = 100'000'000;

// The JPEG at `quality` of the picture an image file's bytes hold (its first frame, for an
// animation); nothing when no installed loader reads them, the picture has more than
// kMaxDecodedPixels, or gdk-pixbuf can't be loaded.
std::optional<std::string> jpegFromImageFile(std::string_view bytes, int quality);

}  // namespace vorn
