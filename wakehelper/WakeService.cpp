#include "wakehelper/WakeService.h"

#include "wakehelper/WireFormat.h"

#include <cstdint>
#include <exception>
#include <utility>

namespace vorn {

namespace {

bool textEquals(const PropertyDictionary& event, const char* key, std::string_view expected)
{
    auto value = event.find(key);
    if (value == event.end())
        return false;
    const auto* text = value->second.getIf<std::string>();
    return text && *text == expected;
}

// A reply must go out on every path, and the scheduler (its table is JSON in a file) or the
// clock may throw: std::bad_alloc, a JSON or file-system error, a std::bad_function_call. All
// of them derive from std::exception, and nothing in this process throws anything else. The one
// place where such an exception becomes the operation's failure value.
template <typename Operation, typename Value> Value orOnException(Operation&& operation, Value failure)
{
    try {
        return operation();
    } catch (const std::exception&) {
        return failure;
    }
}

}  // namespace

WakeService::WakeService(std::shared_ptr<PowerEventScheduler> scheduler, Clock clock)
    : scheduler_(std::move(scheduler))
    , clock_(std::move(clock))
{
}

SchedulerResult WakeService::replaceOwnWakes(Date time) const
{
    return orOnException([&] { return scheduler_->replacePowerEvents(time, ownerIdentifier, wakeEventType); },
                         SchedulerResult::internalError);
}

SchedulerResult WakeService::cancel(Date time) const
{
    return orOnException([&] { return scheduler_->cancelScheduledPowerEvent(time, ownerIdentifier, wakeEventType); },
                         SchedulerResult::internalError);
}

std::optional<Date> WakeService::ownWakeDate(const PropertyDictionary& event)
{
    if (!textEquals(event, kPowerEventScheduledByKey, ownerIdentifier))
        return std::nullopt;
    if (!textEquals(event, kPowerEventTypeKey, wakeEventType))
        return std::nullopt;
    auto time = event.find(kPowerEventTimeKey);
    if (time == event.end())
        return std::nullopt;
    const Date* date = time->second.getIf<Date>();
    if (!date)
        return std::nullopt;
    return *date;
}

std::vector<Date> WakeService::ownWakeDates() const
{
    return listOwnWakeDates().value_or(std::vector<Date> {});
}

std::optional<std::vector<Date>> WakeService::listOwnWakeDates() const
{
    const std::optional<PropertyValue> listing
        = orOnException([&] { return scheduler_->copyScheduledPowerEvents(); }, std::optional<PropertyValue> {});
    if (!listing)
        return std::nullopt;
    const auto* events = listing->getIf<PropertyArray>();
    if (!events)
        return std::nullopt;
    for (const PropertyValue& event : *events) {
        if (!event.getIf<PropertyDictionary>())
            return std::nullopt;
    }
    std::vector<Date> dates;
    for (const PropertyValue& event : *events) {
        if (auto date = ownWakeDate(*event.getIf<PropertyDictionary>()))
            dates.push_back(*date);
    }
    return dates;
}

bool WakeService::cancelOwnWakes() const
{
    // A listing that cannot be read may still hold a wake of ours, with the alarm armed for it:
    // that is no success.
    auto dates = listOwnWakeDates();
    if (!dates)
        return false;
    bool allRemoved = true;
    for (Date date : *dates) {
        if (cancel(date) != SchedulerResult::done)
            allRemoved = false;
    }
    return allRemoved;
}

void WakeService::scheduleWakeAt(Date time, const ScheduleReply& reply) const
{
    std::optional<std::string> failure = orOnException(
        [&]() -> std::optional<std::string> {
            const double lead = (time - clock_()).count();
            // Written so that a lead that is not a number fails it too.
            if (!(lead >= earliestLeadSeconds && lead <= latestLeadSeconds))
                return kWakeTimeOutOfRange;
            // Removal and addition are one change: a refused wake leaves the old one in place.
            if (SchedulerResult result = replaceOwnWakes(time); result != SchedulerResult::done)
                return scheduleFailureMessage(result);
            return std::nullopt;
        },
        std::optional<std::string> {scheduleFailureMessage(SchedulerResult::internalError)});
    reply(!failure, std::move(failure));
}

void WakeService::cancelWake(const CancelReply& reply) const
{
    reply(orOnException([&] { return cancelOwnWakes(); }, false));
}

void WakeService::reportScheduledWake(const ScheduledReply& reply) const
{
    reply(orOnException(
        [&] {
            std::optional<Date> earliest;
            for (Date date : ownWakeDates()) {
                if (!earliest || date < *earliest)
                    earliest = date;
            }
            return earliest;
        },
        std::optional<Date> {}));
}

}  // namespace vorn
