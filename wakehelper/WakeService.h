#pragma once

#include "platform/scheduler/Date.h"
#include "platform/scheduler/PowerEventScheduler.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

// The three wake operations the host application may call. One instance per connection; it
// holds nothing but the way to the scheduler and the clock, so instances never share state: the
// scheduler's table is the only store, and what it holds outlives every connection.
//
// Every operation calls its reply exactly once, before it returns, on every path.
class WakeService {
public:
    static constexpr const char* ownerIdentifier = "ai.quintrel.VornMac";
    static constexpr const char* wakeEventType = "wake";
    static constexpr double earliestLeadSeconds = 60;
    static constexpr double latestLeadSeconds = 172'800;

    using ScheduleReply = std::function<void(bool scheduled, std::optional<std::string> message)>;
    using CancelReply = std::function<void(bool cancelled)>;
    using ScheduledReply = std::function<void(std::optional<Date> earliest)>;

    explicit WakeService(std::shared_ptr<PowerEventScheduler> scheduler, Clock clock = systemNow);

    // Replaces any own wake by one at `time`, which must lie 60 s to 48 h ahead; when refused,
    // every own wake stays as it was.
    void scheduleWakeAt(Date time, const ScheduleReply& reply) const;
    // Removes every own wake; false when at least one removal failed, or when the scheduler's
    // listing cannot be read (a wake of ours may be in it).
    void cancelWake(const CancelReply& reply) const;
    // The earliest own wake; of equal times, the first listed.
    void reportScheduledWake(const ScheduledReply& reply) const;

    // The wake time of `event` when it is a wake of ours, and a date.
    static std::optional<Date> ownWakeDate(const PropertyDictionary& event);
    // Own wake times in the scheduler's order; empty when the listing is missing or malformed.
    std::vector<Date> ownWakeDates() const;
    // Removes every own wake, going on past failures; true when all removals succeeded. False
    // when the listing is missing or malformed.
    bool cancelOwnWakes() const;

private:
    // Nothing when the listing is missing or malformed.
    std::optional<std::vector<Date>> listOwnWakeDates() const;
    SchedulerResult replaceOwnWakes(Date time) const;
    SchedulerResult cancel(Date time) const;

    std::shared_ptr<PowerEventScheduler> scheduler_;
    Clock clock_;
};

}  // namespace vorn
