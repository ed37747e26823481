#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace vorn {

// The text of the table of scheduled power events (see FileScheduler.h) as its list of events.
// Blank text is an empty list. Nothing, for a table that is unreadable, when the text is larger
// than FileScheduler::kMaxTableBytes, nests deeper than FileScheduler::kMaxTableDepth, is not
// JSON or not a list of objects, or when an event's "time" is a number but not a date within the
// range of Date.h: so every number time in a list it gives can become a whole second safely.
//
// It only reads the text, so that anything a file can hold can be tried on it directly.
std::optional<nlohmann::json> parsePowerEventTable(std::string_view text);

}  // namespace vorn
