#include "platform/scheduler/RtcAlarm.h"

#include <cerrno>
#include <cmath>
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
    if (SchedulerResult result = write("0\n"); result != kSchedulerSuccess)
        return result;
    if (!alarm)
        return kSchedulerSuccess;
    auto second = static_cast<long long>(std::floor(epochSeconds(*alarm)));
    return write(std::to_string(second) + "\n");
}

SchedulerResult RtcAlarm::write(std::string_view text) const
{
    // O_TRUNC is ignored by sysfs but makes a plain file standing in for the RTC hold exactly the
    // last value written. No O_CREAT: a missing attribute means there is no RTC.
    int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        switch (errno) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            return kSchedulerNoDevice;
        default:
            return kSchedulerRtcRefused;
        }
    }
    SchedulerResult result = kSchedulerSuccess;
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            result = kSchedulerRtcRefused;
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
    return result;
}

}  // namespace vorn
