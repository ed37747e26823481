#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The MIME type that shared-mime-info gives a file name's extension, also where it would want
// the content to be sure, or "application/octet-stream" when it knows none for the extension
// (or there is no extension).
std::string mimeTypeForExtension(std::string_view extension);

// The type identifiers a local file conforms to, from its MIME type (guessed from the
// name, then the content): "public.audio" for audio/*, "public.image" for image/*,
// "public.plain-text" for text/plain, and "public.file-url" and "public.data" for every
// regular file. Empty for a path that is not a regular file.
std::vector<std::string> typeIdentifiersForFile(const std::string& path);

// The MIME type that shared-mime-info guesses for a local file (name, then content).
std::string mimeTypeForFile(const std::string& path);

}  // namespace vorn
