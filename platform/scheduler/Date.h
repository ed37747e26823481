#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>

namespace vorn {

// A point in time as fractional seconds since the Unix epoch. Held as a double so that the
// fractional times callers send survive unchanged, and so that a time that is not a number
// can reach the range checks instead of being lost in a conversion.
using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

// Where "now" comes from; injectable so that boundaries can be tested to the second.
using Clock = std::function<Date()>;

inline Date dateFromEpochSeconds(double seconds)
{
    return Date(std::chrono::duration<double>(seconds));
}

inline double epochSeconds(Date date)
{
    return date.time_since_epoch().count();
}

// The dates a wake can be set for and shown at: from the Unix epoch to the last second of the
// year 9999. A whole second in this range fits a 64-bit time_t and the RTC's wakealarm attribute
// (a count of seconds since the epoch; the kernel refuses a negative one), gmtime and localtime
// give it a four-digit year, and a double still holds it to some microseconds. A double beyond
// (1e19, 1e308, or not a number) has no integer second at all: converting it is undefined
// behaviour, so every conversion goes through wholeSecondAtOrBefore.
inline constexpr double kEarliestDateSeconds = 0;
inline constexpr double kLatestDateSeconds = 253'402'300'799;  // 9999-12-31T23:59:59Z

// False for a time that is not a number, too.
inline bool isWithinDateRange(Date date)
{
    const double seconds = epochSeconds(date);
    return seconds >= kEarliestDateSeconds && seconds <= kLatestDateSeconds;
}

// The whole second at or before `date`; nothing for a date outside the range above.
inline std::optional<std::int64_t> wholeSecondAtOrBefore(Date date)
{
    if (!isWithinDateRange(date))
        return std::nullopt;
    return static_cast<std::int64_t>(std::floor(epochSeconds(date)));
}

inline Date systemNow()
{
    return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
}

}  // namespace vorn
