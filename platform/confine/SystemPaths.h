#pragma once

#include <string>
#include <vector>

namespace vorn {

// The system trees and files a confined share tool still reads. None of them holds user data.
std::vector<std::string> systemReadOnlyPaths(bool forGui);

// Devices it reads, and the one it writes (/dev/null).
std::vector<std::string> readableDevices();
std::vector<std::string> writableDevices();

}  // namespace vorn
