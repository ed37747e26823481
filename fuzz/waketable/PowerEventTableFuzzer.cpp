/*
 * Feeds arbitrary bytes to the power event table parser and aborts, which the fuzzer reports as a
 * crash, when an accepted table breaks a rule. The table must be an array of objects within the
 * scheduler's depth limit, its numeric times must give usable whole seconds, and it must survive
 * being written out and parsed again. Input the parser turns down just ends the run.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/scheduler/FileScheduler.h"
#include "platform/scheduler/PowerEventTable.h"

namespace {

using nlohmann::json;

// A scalar counts 0 and each container adds one to its deepest element: [] is 1, [{"a": 1}] is 2.
std::size_t depthOf(const json& value)
{
    std::size_t deepest = 0;
    if (value.is_structured()) {
        for (const json& element : value)
            deepest = std::max(deepest, depthOf(element));
        return deepest + 1;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<json> events = vorn::parsePowerEventTable(text);
    if (!events)
        return 0;
    if (!events->is_array() || depthOf(*events) > vorn::FileScheduler::kMaxTableDepth)
        std::abort();
    for (const json& event : *events) {
        if (!event.is_object())
            std::abort();
        auto time = event.find(vorn::kPowerEventTimeKey);
        if (time == event.end() || !time->is_number())
            continue;
        // What the RTC would be told: a whole second, no later than the time itself.
        const vorn::Date date = vorn::dateFromEpochSeconds(time->get<double>());
        const std::optional<std::int64_t> second = vorn::wholeSecondAtOrBefore(date);
        if (!second || *second < 0 || static_cast<double>(*second) > vorn::epochSeconds(date))
            std::abort();
    }
    // The scheduler writes back what it read; the table it writes reads the same.
    const std::optional<json> again = vorn::parsePowerEventTable(events->dump(2) + "\n");
    if (!again || *again != *events)
        std::abort();
    return 0;
}
