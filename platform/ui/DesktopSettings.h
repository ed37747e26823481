#pragma once

#include <string>

namespace vorn {

// Handing the desktop settings read before the confinement (platform/ui/DesktopSettingsRead.h)
// over to GTK.

// Keeps GTK from opening the settings store itself: call before the display is opened.
void useSettingsHandedOver();

// Applies settings read by readDesktopSettings() to the open display, if it is a Wayland one
// (on X11 GTK has them from the X server).
void applyDesktopSettings(const std::string& settings);

}  // namespace vorn
