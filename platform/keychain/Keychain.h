#pragma once

#include <optional>
#include <string>

namespace vorn {

// The item attributes under which the host application stores the share tool's credentials.
inline constexpr const char* kKeychainService = "ai.quintrel.vorn.vault";
inline constexpr const char* kKeychainAccessGroup = "R8KQ2ZT6WN.ai.quintrel.vorn.shared";

// The text stored in the Secret Service under the service, access group and the given
// account, or nothing. No Secret Service on the bus, a locked collection, bytes that are
// not UTF-8 and every other error all mean nothing; they are not told apart.
std::optional<std::string> keychainValue(const std::string& account);

}  // namespace vorn
