#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// The string member `name` of a JSON text that is one object, as an answer from a service
// carries it; nothing when the text is not valid JSON, not an object, or has no such string.
std::optional<std::string> jsonStringMember(std::string_view text, std::string_view name);

}  // namespace vorn
