#include "platform/scheduler/PowerEventTable.h"

#include "platform/json/JsonNesting.h"
#include "platform/scheduler/FileScheduler.h"

namespace vorn {

namespace {

using nlohmann::json;

bool isBlank(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// An event's own time, when it is a number, must be a date; any other value is someone's data
// and stays as it is.
bool hasUsableTime(const json& event)
{
    auto time = event.find(kPowerEventTimeKey);
    return time == event.end() || !time->is_number() || isWithinDateRange(dateFromEpochSeconds(time->get<double>()));
}

}  // namespace

std::optional<json> parsePowerEventTable(std::string_view text)
{
    if (text.size() > FileScheduler::kMaxTableBytes)
        return std::nullopt;
    // An empty file holds nothing to lose; it is simply an empty table.
    if (isBlank(text))
        return json::array();
    if (jsonNestsDeeperThan(text, FileScheduler::kMaxTableDepth))
        return std::nullopt;
    json events = json::parse(text, nullptr, false);
    if (events.is_discarded() || !events.is_array())
        return std::nullopt;
    for (const json& event : events) {
        if (!event.is_object() || !hasUsableTime(event))
            return std::nullopt;
    }
    return events;
}

}  // namespace vorn
