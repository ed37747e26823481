/*
 * Maps each scheduler result code to a fixed English phrase through one switch. The phrases are
 * string literals, so the returned view stays valid for the whole run.
 */
#include "platform/scheduler/SchedulerResult.h"

namespace vorn {

std::string_view describeSchedulerResult(SchedulerResult result)
{
    switch (result) {
    case SchedulerResult::done:
        return "success";
    case SchedulerResult::internalError:
        return "internal error";
    case SchedulerResult::tableFull:
        return "event table full";
    case SchedulerResult::noWakeAlarm:
        return "no RTC wake alarm";
    case SchedulerResult::badEvent:
        return "bad argument";
    case SchedulerResult::tableUnusable:
        return "event table not readable or writable";
    case SchedulerResult::alarmRefused:
        return "RTC refused the wake alarm";
    case SchedulerResult::noSuchEvent:
        return "no such event";
    // The enum's underlying type is fixed, so a number like 1 is a legal value and ends here.
    default:
        return "unknown result";
    }
}

}  // namespace vorn
