#include "platform/scheduler/SchedulerResult.h"

namespace vorn {

std::string_view describeSchedulerResult(SchedulerResult result)
{
    switch (result) {
    case kSchedulerSuccess:
        return "success";
    case kSchedulerError:
        return "internal error";
    case kSchedulerNoResources:
        return "event table full";
    case kSchedulerNoDevice:
        return "no RTC wake alarm";
    case kSchedulerBadArgument:
        return "bad argument";
    case kSchedulerIOError:
        return "event table not readable or writable";
    case kSchedulerRtcRefused:
        return "RTC refused the wake alarm";
    case kSchedulerNotFound:
        return "no such event";
    default:
        return "unknown result";
    }
}

}  // namespace vorn
