#pragma once

#include <cstddef>
#include <string_view>

namespace vorn {

// Whether a JSON text nests arrays and objects deeper than `limit`, counted without building
// anything (brackets inside strings do not count), so that a text nested deeper than a reader
// could follow is turned away before it is parsed. Says nothing about whether the text is
// valid JSON.
bool jsonNestsDeeperThan(std::string_view text, std::size_t limit);

}  // namespace vorn
