#pragma once

#include "platform/jpeg/Jpeg.h"

#include <optional>
#include <string>
#include <vector>

namespace vorn {

// What the clipboard holds, in the first form found of: files, an image, text.
struct ClipboardContents {
    std::vector<std::string> files;  // absolute local paths
    std::optional<ImageValue> image;
    std::optional<std::string> text;

    bool empty() const { return files.empty() && !image && !text; }
};

// Reads the clipboard of the default display; the display must be open (openDisplay).
// An empty clipboard, or one in no form of these, gives empty contents.
ClipboardContents readClipboard();

}  // namespace vorn
