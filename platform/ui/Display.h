#pragma once

#include <functional>
#include <string>

namespace vorn {

// True when DISPLAY or WAYLAND_DISPLAY names a display and GTK could open it.
bool openDisplay();

// Runs a GTK application with the given id until it quits. Several may run at once.
// `activate` builds and shows the first window once the toolkit is ready.
int runGtkApplication(const std::string& applicationId, std::function<void()> activate);

// Ends the running GTK application's main loop.
void quitGtkApplication();

}  // namespace vorn
