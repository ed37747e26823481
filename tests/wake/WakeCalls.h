#pragma once

// The service's three calls made the way a connection makes them, each answered exactly
// once (a test fails otherwise), with the answer returned.

#include "wakehelper/WakeService.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace vorn::test {

inline std::pair<bool, std::optional<std::string>> scheduleWake(WakeService& service, double seconds)
{
    int replies = 0;
    std::pair<bool, std::optional<std::string>> answer;
    service.scheduleWakeAt(dateFromEpochSeconds(seconds), [&](bool ok, std::optional<std::string> message) {
        ++replies;
        answer = {ok, std::move(message)};
    });
    EXPECT_EQ(replies, 1);
    return answer;
}

inline bool cancelWake(WakeService& service)
{
    int replies = 0;
    bool answer = false;
    service.cancelWake([&](bool ok) {
        ++replies;
        answer = ok;
    });
    EXPECT_EQ(replies, 1);
    return answer;
}

// The earliest own wake, in seconds since the epoch.
inline std::optional<double> scheduledWake(WakeService& service)
{
    int replies = 0;
    std::optional<double> answer;
    service.reportScheduledWake([&](std::optional<Date> earliest) {
        ++replies;
        if (earliest)
            answer = epochSeconds(*earliest);
    });
    EXPECT_EQ(replies, 1);
    return answer;
}

}  // namespace vorn::test
