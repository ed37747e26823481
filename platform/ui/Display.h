#pragma once

#include <functional>
#include <string>

#include "platform/base/Result.h"

namespace vorn {

// Done when DISPLAY or WAYLAND_DISPLAY names a display and GTK could open it. Otherwise why
// not, as far as this process can tell: which variable, and what connecting to the display's
// socket says from here (under the confinement in force). The reason is empty in the plain
// case, when no variable is set or nobody serves the display (no socket, or it refuses):
// callers say that in their own words.
Result<void> openDisplay();

// Loads the font configuration (fontconfig's files and caches) that the first window's text
// would otherwise wait for. Starts no thread, so it can be done before the confinement.
void prepareFonts();

// Runs a GTK application with the given id until it quits. Several may run at once.
// `activate` builds and shows the first window once the toolkit is ready.
int runGtkApplication(const std::string& applicationId, std::function<void()> activate);

// Gives the windows, this one and those to come, the theme's icon of that name where the display
// has a use for it: on X11 a shell takes a window's icon from the window (on Wayland from the
// desktop entry its application id names). Looking the icon up and drawing it at a shell's
// sizes took some 30 ms before the first frame: call once that is drawn.
void showWindowIcon(const std::string& iconName);

// Ends the running GTK application's main loop.
void quitGtkApplication();

}  // namespace vorn
