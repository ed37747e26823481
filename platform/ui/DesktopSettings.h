#pragma once

#include <string>

namespace vorn {

// Handing the desktop settings read before the confinement (platform/ui/DesktopSettingsRead.h)
// over to GTK.

// Keeps GTK from opening the settings store itself: call before the display is opened.
void useSettingsHandedOver();

// Hands settings read by readDesktopSettings() to GTK, which takes them when it opens the
// display: call before, once the process is confined. GTK's Wayland backend reads them; on
// X11 GTK has its settings from the X server. Includes useSettingsHandedOver().
void applyDesktopSettings(const std::string& settings);

// The desktop's preference for a dark style among the settings handed over, set on GTK's
// settings, which exist once the display is open: call then, before the first window.
void applyStylePreference();

}  // namespace vorn
