#pragma once

#include "platform/scheduler/Date.h"
#include "platform/scheduler/PropertyValue.h"
#include "platform/scheduler/SchedulerResult.h"

#include <optional>
#include <string>

namespace vorn {

// The system's table of scheduled power events (wake, power on, ...). Implementations must not
// throw: every failure is a result code, or an empty listing.
class PowerEventScheduler {
public:
    virtual ~PowerEventScheduler() = default;

    // Adds an event of `type` at `time` under `owner`.
    virtual SchedulerResult schedulePowerEvent(Date time, const std::string& owner, const std::string& type) = 0;

    // Removes every pending event of `owner` and `type` and adds one at `time`, as one change:
    // either both happen or, when it is refused, neither does, and no other caller sees a table
    // without either event in between.
    virtual SchedulerResult replacePowerEvents(Date time, const std::string& owner, const std::string& type) = 0;

    // Removes one pending event with exactly these three values.
    virtual SchedulerResult cancelScheduledPowerEvent(Date time, const std::string& owner, const std::string& type) = 0;

    // Every pending event of every owner, each a dictionary with at least "time" (a date),
    // "scheduledby" and "eventtype" (texts) when the table holds what it should. Nothing when the
    // table cannot be read.
    virtual std::optional<PropertyValue> copyScheduledPowerEvents() = 0;
};

// Keys of an event dictionary, as the platform's scheduler publishes them.
inline constexpr const char* kPowerEventTimeKey = "time";
inline constexpr const char* kPowerEventScheduledByKey = "scheduledby";
inline constexpr const char* kPowerEventTypeKey = "eventtype";

}  // namespace vorn
