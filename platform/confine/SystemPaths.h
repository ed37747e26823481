#pragma once

#include <string>
#include <vector>

namespace vorn {

// The system trees and files a confined share tool still reads. None of them holds user data.
std::vector<std::string> systemReadOnlyPaths(bool forGui);

// What it reads of the user's own folders, found from the environment: the user's additions
// to the MIME database; for a window also the X authorization cookie, GTK settings and theme,
// fonts and their caches. None of them holds user data.
std::vector<std::string> userReadOnlyPaths(bool forGui);

// The suppression files a sanitizer build reads at exit, after the confinement; empty in any
// other build.
std::vector<std::string> sanitizerReadOnlyFiles();

// Devices it reads, and the one it writes (/dev/null).
std::vector<std::string> readableDevices();
std::vector<std::string> writableDevices();

}  // namespace vorn
