#pragma once

#include "platform/clipboard/ClipboardContents.h"

namespace vorn {

// Reads the clipboard of the default display; the display must be open (openDisplay).
// An empty clipboard, or one in no form of these, gives empty contents. The whole read takes
// at most a few seconds, however slow the clipboard's owner is to answer.
// A Wayland client is shown the clipboard only while one of its surfaces has the keyboard
// focus: there a small window is shown for the length of the read.
ClipboardContents readClipboard();

}  // namespace vorn
