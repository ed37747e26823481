#pragma once

#include <string>
#include <string_view>

namespace vorn {

// The MIME type that shared-mime-info gives a file name's extension, also where it would want
// the content to be sure, or "application/octet-stream" when it knows none for the extension
// (or there is no extension).
std::string mimeTypeForExtension(std::string_view extension);

// The MIME type that shared-mime-info guesses for a local file (name, then content).
std::string mimeTypeForFile(const std::string& path);

}  // namespace vorn
