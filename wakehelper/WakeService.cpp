#include "wakehelper/WakeService.h"

#include "wakehelper/WireFormat.h"

#include <cstdint>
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

}  // namespace

std::string scheduleFailureMessage(SchedulerResult result)
{
    return "IOPMSchedulePowerEvent failed (" + std::to_string(static_cast<std::int32_t>(result)) + ")";
}

WakeService::WakeService(std::shared_ptr<PowerEventScheduler> scheduler, Clock clock)
    : scheduler_(std::move(scheduler))
    , clock_(std::move(clock))
{
}

// A scheduler is not supposed to throw, but a reply must go out even if one does; so every call
// into it turns an exception into a failure right here.
SchedulerResult WakeService::replaceOwnWakes(Date time) const
{
    try {
        return scheduler_->replacePowerEvents(time, ownerIdentifier, wakeEventType);
    } catch (...) {
        return kSchedulerError;
    }
}

SchedulerResult WakeService::cancel(Date time) const
{
    try {
        return scheduler_->cancelScheduledPowerEvent(time, ownerIdentifier, wakeEventType);
    } catch (...) {
        return kSchedulerError;
    }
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
    std::optional<PropertyValue> listing;
    try {
        listing = scheduler_->copyScheduledPowerEvents();
    } catch (...) {
        return std::nullopt;
    }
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
        if (cancel(date) != kSchedulerSuccess)
            allRemoved = false;
    }
    return allRemoved;
}

void WakeService::scheduleWakeAt(Date time, const ScheduleReply& reply) const
{
    std::optional<std::string> failure;
    try {
        const double lead = (time - clock_()).count();
        // Written so that a lead that is not a number fails it too.
        if (!(lead >= earliestLeadSeconds && lead <= latestLeadSeconds)) {
            failure = kWakeTimeOutOfRange;
        } else if (SchedulerResult result = replaceOwnWakes(time); result != kSchedulerSuccess) {
            // Removal and addition are one change: a refused wake leaves the old one in place.
            failure = scheduleFailureMessage(result);
        }
    } catch (...) {
        failure = scheduleFailureMessage(kSchedulerError);
    }
    reply(!failure, std::move(failure));
}

void WakeService::cancelWakeWithReply(const CancelReply& reply) const
{
    bool cancelled = false;
    try {
        cancelled = cancelOwnWakes();
    } catch (...) {
        cancelled = false;
    }
    reply(cancelled);
}

void WakeService::scheduledWakeWithReply(const ScheduledReply& reply) const
{
    std::optional<Date> earliest;
    try {
        for (Date date : ownWakeDates()) {
            if (!earliest || date < *earliest)
                earliest = date;
        }
    } catch (...) {
        earliest.reset();
    }
    reply(earliest);
}

}  // namespace vorn
