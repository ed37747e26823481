#pragma once

#include <string>

namespace vorn {

// The user's desktop settings that change how the sheet looks: theme, icon and cursor themes,
// font, text scaling, animations. On Wayland GTK reads them from the user's settings store
// (dconf), which the confined share tool can't reach (dconf's client opens its runtime file
// for writing even to read), so they are read before the confinement, by a process that
// goes away, and handed to GTK before it opens the display (platform/ui/DesktopSettings.h).
// Nothing here loads or links a toolkit: GIO is opened when the settings are first read.

// False when GTK will surely open an X11 display, where it has the settings from the X server
// and those read here would go unused: GDK_BACKEND rules out Wayland, or there is no Wayland
// socket where GTK would look for one ($WAYLAND_DISPLAY, else wayland-0, in XDG_RUNTIME_DIR).
bool desktopSettingsApply();

// The settings as text: one "key=value" a line, each value in GVariant's text form. With
// `interfaceKeys`, the keys of org.gnome.desktop.interface that GTK's Wayland backend follows.
// Either way the desktop's preference for a dark style, which GTK 4.8 reads nowhere, as
// "gtk-application-prefer-dark-theme=true" when the desktop prefers dark: the settings
// portal's answer (org.freedesktop.appearance color-scheme) where a portal runs on the session
// bus, otherwise GNOME's color-scheme on GNOME (XDG_CURRENT_DESKTOP). Without GIO, nothing of
// GNOME's. GIO's settings store starts threads: read in a child process.
std::string readDesktopSettings(bool interfaceKeys);

// Whether a desktop session names itself (XDG_CURRENT_DESKTOP, which every desktop's session
// sets): without one (a bare X server, say) there is no desktop whose preference to ask.
bool desktopSessionNamed();

// GTK's setting that carries the dark preference, as readDesktopSettings() names it.
inline constexpr const char* kPreferDarkSetting = "gtk-application-prefer-dark-theme";

// How long the settings portal may take to answer. One that is not running answers at once
// (it is never started for this); one that hangs costs the window no more than this.
inline constexpr int kPortalReplyMilliseconds = 200;

}  // namespace vorn
