#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vorn::devservice {

// Number of user-perceived characters (Unicode extended grapheme clusters) in valid UTF-8 text,
// or nothing when the segmenter cannot be set up.
std::optional<std::size_t> countGraphemes(std::string_view utf8);

}  // namespace vorn::devservice
