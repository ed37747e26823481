#pragma once

#include "platform/scheduler/PowerEventScheduler.h"
#include "platform/scheduler/RtcAlarm.h"

#include <cstddef>
#include <filesystem>

namespace vorn {

// The system-wide table of scheduled power events, kept in one JSON file and shared by every
// process that opens it:
//
//     [ { "time": 1765900800.5, "scheduledby": "ai.quintrel.VornMac", "eventtype": "wake" }, ... ]
//
// "time" is stored as fractional epoch seconds and listed as a date; any other value, and any
// other key, is kept and listed as it stands. Events whose time has passed drop out.
//
// Every change runs under an exclusive flock on "<table>.lock" (a file of its own, because the
// table itself is replaced on each write) and replaces the table atomically: a temporary file
// in the same folder, fsync, rename, fsync of the folder. A reader therefore always sees the
// old or the new table, even when a writer dies half way. After every change the RTC's wake
// alarm is set to the earliest pending event that wakes the machine ("wake", "poweron",
// "wakepoweron"), of any owner, and disarmed when none is left.
//
// A table that is not JSON, not a list of objects, nested deeper than kMaxTableDepth, larger
// than kMaxTableBytes, not a regular file (a FIFO, a device, a link), or that holds an event
// whose "time" is a number outside the range of dates (Date.h: 1e19, 1e308, before 1970) is
// unreadable (parsePowerEventTable tells): it lists as nothing, arms no alarm and cannot be
// cancelled from; the next schedule keeps it as "<table>.unreadable-<UTC time>" before writing
// a fresh table, so nothing is destroyed without a trace.
//
// An instance holds nothing but its two paths and its clock, so threads may share one.
class FileScheduler final : public PowerEventScheduler {
public:
    static constexpr const char* kDefaultTablePath = "/var/lib/vorn-wake-helper/scheduled-power-events.json";
    static constexpr std::size_t kMaxScheduledEvents = 1024;
    static constexpr std::size_t kMaxTableBytes = 4 * 1024 * 1024;
    static constexpr std::size_t kMaxTextBytes = 255;
    // An event is an object in the list, and what it holds may nest a little further.
    static constexpr std::size_t kMaxTableDepth = 16;

    FileScheduler(std::filesystem::path table, std::filesystem::path wakeAlarm, Clock clock = systemNow);

    // A time outside the range of dates (Date.h) or not in the future, or an owner or type that is empty, longer
    // than kMaxTextBytes or not UTF-8: SchedulerResult::badEvent. The same event twice is kept once.
    // A waking event is added only when the RTC took the new alarm.
    SchedulerResult schedulePowerEvent(Date time, const std::string& owner, const std::string& type) override;

    // The same checks; every pending event of `owner` and `type` goes and the new one comes in
    // one change under the lock. When it is refused, table and alarm stay as they were.
    SchedulerResult replacePowerEvents(Date time, const std::string& owner, const std::string& type) override;

    // Removes the first pending event equal in all three values; SchedulerResult::noSuchEvent when there
    // is none. The RTC is then re-armed as well as it can be: the event is gone either way.
    SchedulerResult cancelScheduledPowerEvent(Date time, const std::string& owner, const std::string& type) override;

    // Runs under a shared lock and writes nothing.
    std::optional<PropertyValue> copyScheduledPowerEvents() override;

    // Sets the alarm to the earliest pending wake without changing the table. The RTC holds one
    // alarm only, so once it has fired the next wake needs arming again: at start-up of the
    // helper, and after each resume.
    SchedulerResult rearmWakeAlarm();

private:
    SchedulerResult addPowerEvent(Date time, const std::string& owner, const std::string& type, bool replacing);

    std::filesystem::path table_;
    RtcAlarm alarm_;
    Clock clock_;
};

}  // namespace vorn
