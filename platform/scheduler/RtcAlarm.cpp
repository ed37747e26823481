#include "platform/scheduler/RtcAlarm.h"

#include "platform/posix/FileDescriptor.h"
#include "platform/posix/Io.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>

namespace vorn {

RtcAlarm::RtcAlarm(std::filesystem::path path)
    : path_(std::move(path))
{
}

SchedulerResult RtcAlarm::set(std::optional<Date> alarm) const
{
    const std::optional<std::int64_t> second = alarm ? wholeSecondAtOrBefore(*alarm) : std::nullopt;
    if (alarm && !second)
        return SchedulerResult::badEvent;
    if (SchedulerResult result = write("0\n"); result != SchedulerResult::done)
        return result;
    if (!second)
        return SchedulerResult::done;
    return write(std::to_string(*second) + "\n");
}

SchedulerResult RtcAlarm::write(std::string_view text) const
{
    // O_TRUNC is ignored by sysfs but makes a plain file standing in for the RTC hold exactly the
    // last value written. No O_CREAT: a missing attribute means there is no RTC.
    FileDescriptor fd(::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        switch (errno) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            return SchedulerResult::noWakeAlarm;
        default:
            return SchedulerResult::alarmRefused;
        }
    }
    return writeAll(fd.get(), text) ? SchedulerResult::done : SchedulerResult::alarmRefused;
}

}  // namespace vorn
