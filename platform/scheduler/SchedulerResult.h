#pragma once

#include <cstdint>
#include <string_view>

namespace vorn {

// Result of a call into the power-event scheduler. 0 is success; every other value is one of
// the codes below. They are 32-bit and laid out like the kernel's I/O return codes (system
// 0x38 in the top bits, a small error number below), so a caller that prints them as signed
// 32-bit decimals sees negative numbers, just as it would for the platform's own scheduler.
using SchedulerResult = std::uint32_t;

inline constexpr SchedulerResult kSchedulerSuccess = 0;

// Something unforeseen went wrong inside the scheduler (out of memory, a library error).
inline constexpr SchedulerResult kSchedulerError = 0xE00002BC;

// The table already holds kMaxScheduledEvents events; nothing was added.
inline constexpr SchedulerResult kSchedulerNoResources = 0xE00002BE;

// There is no RTC at the configured wake-alarm path, so a wake could never fire; nothing was
// added.
inline constexpr SchedulerResult kSchedulerNoDevice = 0xE00002C0;

// The time is not a date within range (not a number, before 1970, after the year 9999) or has
// already passed, or the owner or type is empty, too
// long or not UTF-8.
inline constexpr SchedulerResult kSchedulerBadArgument = 0xE00002C2;

// The table (its folder, its lock file or the file itself) could not be read or written; the
// table is unchanged.
inline constexpr SchedulerResult kSchedulerIOError = 0xE00002CA;

// The RTC exists but refused the new alarm (permission, or the driver rejected the value);
// nothing was added.
inline constexpr SchedulerResult kSchedulerRtcRefused = 0xE00002E2;

// No pending event has this time, owner and type.
inline constexpr SchedulerResult kSchedulerNotFound = 0xE00002F0;

// A short English name of the code, for an administrator's command line.
std::string_view describeSchedulerResult(SchedulerResult result);

}  // namespace vorn
