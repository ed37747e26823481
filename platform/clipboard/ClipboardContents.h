#pragma once

#include "platform/jpeg/Jpeg.h"

#include <optional>
#include <string>
#include <vector>

namespace vorn {

// What the clipboard holds, in the first form found of: files, an image, text. A plain value,
// so that a program that only passes it on needs no toolkit.
struct ClipboardContents {
    std::vector<std::string> files;  // absolute local paths
    std::optional<ImageValue> image;
    std::optional<std::string> text;
    // False when the read ran out of time: what the clipboard holds is not known.
    bool complete = true;

    bool empty() const { return files.empty() && !image && !text; }
};

}  // namespace vorn
