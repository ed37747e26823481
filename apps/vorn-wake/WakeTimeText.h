#pragma once

// The times `vorn-wake` reads and prints.

#include "platform/scheduler/Date.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// "+90m", "+2h", "+1h30m", "+45s", "+1d": that far after `now`. Otherwise ISO 8601 date and
// time, "T" or one space between, minutes required, seconds and a fraction optional, then "Z",
// "+HH:MM", "+HHMM" or "+HH" (or "-"); without a zone the time is local. Nothing when `text` is
// none of these or names no real time.
std::optional<Date> parseWakeTime(std::string_view text, Date now);

// Local time as ISO 8601 with its offset, to the second: "2025-12-16T10:30:00+01:00"; "?" for a
// time outside the range of dates (Date.h).
std::string formatLocalTime(Date time);

// How far ahead, roughly: "in 1 h 30 min", "in 45 s", or "already past".
std::string describeLead(Date time, Date now);

}  // namespace vorn
