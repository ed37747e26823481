#pragma once

#include <cstdint>
#include <string_view>

namespace vorn {

// Result of a call into the power-event scheduler: done, or why not. The numbers are part of
// the helper's protocol: a refused schedule's reply carries the code as a signed 32-bit decimal
// ("IOPMSchedulePowerEvent failed (-536870208)", see kScheduleFailurePrefix), and callers on
// either side read them back. They are 32-bit codes with 0xE00002 in the top bits and a small
// number below, so every failure prints as a negative number. A code read from a reply may be
// none of these; it is still a SchedulerResult (describeSchedulerResult says "unknown result").
enum class SchedulerResult : std::uint32_t {
    done = 0,
    // Something unforeseen went wrong inside the scheduler (out of memory, a library error, an
    // exception from the scheduler).
    internalError = 0xE00002BC,
    // The table already holds kMaxScheduledEvents events; nothing was added.
    tableFull = 0xE00002BE,
    // There is no RTC at the configured wake-alarm path, so a wake could never fire; nothing
    // was added.
    noWakeAlarm = 0xE00002C0,
    // The time is not a date within range (not a number, before 1970, after the year 9999) or
    // has already passed, or the owner or type is empty, too long or not UTF-8.
    badEvent = 0xE00002C2,
    // The table (its folder, its lock file or the file itself) could not be read or written;
    // the table is unchanged.
    tableUnusable = 0xE00002CA,
    // The RTC exists but refused the new alarm (permission, or the driver rejected the value);
    // nothing was added.
    alarmRefused = 0xE00002E2,
    // No pending event has this time, owner and type.
    noSuchEvent = 0xE00002F0,
};

// A short English name of the code, for an administrator's command line.
std::string_view describeSchedulerResult(SchedulerResult result);

}  // namespace vorn
