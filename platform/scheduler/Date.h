#pragma once

#include <chrono>
#include <functional>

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

inline Date systemNow()
{
    return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
}

}  // namespace vorn
