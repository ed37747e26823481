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
    // False when the read ran out of time: what the clipboard holds is not known.
    bool complete = true;

    bool empty() const { return files.empty() && !image && !text; }
};

// Reads the clipboard of the default display; the display must be open (openDisplay).
// An empty clipboard, or one in no form of these, gives empty contents. The whole read takes
// at most a few seconds, however slow the clipboard's owner is to answer.
// A Wayland client is shown the clipboard only while one of its surfaces has the keyboard
// focus: there a small window is shown for the length of the read.
ClipboardContents readClipboard();

}  // namespace vorn
