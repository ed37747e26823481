#pragma once

#include "platform/scheduler/Date.h"
#include "platform/scheduler/SchedulerResult.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace vorn {

// The RTC's wake alarm through its sysfs attribute (/sys/class/rtc/rtcN/wakealarm). The kernel
// refuses to overwrite an armed alarm, so every change disarms it first by writing 0.
class RtcAlarm {
public:
    static constexpr const char* kDefaultPath = "/sys/class/rtc/rtc0/wakealarm";

    explicit RtcAlarm(std::filesystem::path path);

    // Arms the alarm for the whole second at or before `alarm`, so the machine is up by then;
    // disarms it when there is none. SchedulerResult::noWakeAlarm when the attribute does not exist,
    // SchedulerResult::alarmRefused when it exists but a write fails, SchedulerResult::badEvent (and the
    // alarm untouched) for a time outside the dates of Date.h.
    SchedulerResult set(std::optional<Date> alarm) const;

    const std::filesystem::path& path() const { return path_; }

private:
    SchedulerResult write(std::string_view text) const;

    std::filesystem::path path_;
};

}  // namespace vorn
