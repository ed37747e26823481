#pragma once

#include <cstddef>
#include <string_view>

namespace vorn {

// The length of the well-formed UTF-8 sequence at the start of `bytes` (which is not empty),
// or of its maximal ill-formed subpart (at least 1) with `wellFormed` cleared: shortest forms
// only, no surrogates, nothing past U+10FFFF.
std::size_t utf8SequenceAt(std::string_view bytes, bool& wellFormed);

// Whether `bytes` is well-formed UTF-8 text without a NUL.
bool isUtf8Text(std::string_view bytes);

}  // namespace vorn
