#pragma once

#include <string>

namespace vorn {

// A new random (version 4) UUID in its upper-case text form, 36 characters.
std::string newUuidString();

}  // namespace vorn
