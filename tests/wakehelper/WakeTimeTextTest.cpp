#include "apps/vorn-wake/WakeTimeText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

namespace vorn {
namespace {

constexpr double kNow = 1765870000.5;
constexpr double kHalfPastNineUtc = 1765877400;  // 2025-12-16T09:30:00Z

// Local times are read in a zone the test picks.
class WakeTimeText : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* zone = std::getenv("TZ"))
            saved_ = zone;
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
    void TearDown() override
    {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    std::optional<std::string> saved_;
};

TEST_F(WakeTimeText, ReadsRelativeAndCalendarTimes)
{
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"+90m", kNow + 5400},
        {"+2h", kNow + 7200},
        {"+1h30m", kNow + 5400},
        {"+45s", kNow + 45},
        {"+1d", kNow + 86400},
        {"2025-12-16T09:30:00Z", kHalfPastNineUtc},
        {"2025-12-16T09:30Z", kHalfPastNineUtc},
        {"2025-12-16 09:30:00z", kHalfPastNineUtc},
        {"2025-12-16T10:30:00+01:00", kHalfPastNineUtc},
        {"2025-12-16T10:30+0100", kHalfPastNineUtc},
        {"2025-12-16T04:00-05:30", kHalfPastNineUtc},
        {"2025-12-16T11:30+02", kHalfPastNineUtc},
        {"2025-12-16T09:30:00.25Z", kHalfPastNineUtc + 0.25},
        {"2025-12-16T09:30", kHalfPastNineUtc},  // local, and the zone here is UTC
    };
    for (const auto& c : cases) {
        auto time = parseWakeTime(c.text, dateFromEpochSeconds(kNow));
        ASSERT_TRUE(time) << c.text;
        EXPECT_DOUBLE_EQ(epochSeconds(*time), c.expected) << c.text;
    }
}

TEST_F(WakeTimeText, RefusesWhatIsNoTime)
{
    for (const char* text : {"", "+", "+90", "+90x", "+m", "-90m", "+1h30", "tomorrow", "2025-12-16", "2025-12-16T09",
                             "2025-02-30T10:00Z", "2025-12-16T24:00Z", "2025-12-16T09:60Z", "2025-12-16T09:30+25:00",
                             "2025-12-16T09:30:00Zjunk", "2025-12-16T09:30:00.Z", "16.12.2025 09:30"}) {
        EXPECT_FALSE(parseWakeTime(text, dateFromEpochSeconds(kNow))) << text;
    }
}

TEST_F(WakeTimeText, PrintsLocalTimeWithItsOffset)
{
    EXPECT_EQ(formatLocalTime(dateFromEpochSeconds(kHalfPastNineUtc + 0.75)), "2025-12-16T09:30:00+00:00");
    ::setenv("TZ", "XYZ-5:30", 1);
    ::tzset();
    EXPECT_EQ(formatLocalTime(dateFromEpochSeconds(kHalfPastNineUtc)), "2025-12-16T15:00:00+05:30");
}

TEST_F(WakeTimeText, DescribesTheLeadRoughly)
{
    const Date now = dateFromEpochSeconds(kNow);
    EXPECT_EQ(describeLead(now + std::chrono::duration<double>(45), now), "in 45 s");
    EXPECT_EQ(describeLead(now + std::chrono::duration<double>(89.6 * 60), now), "in 1 h 30 min");
    EXPECT_EQ(describeLead(now + std::chrono::duration<double>(7200), now), "in 2 h");
    EXPECT_EQ(describeLead(now - std::chrono::duration<double>(1), now), "already past");
}

// Times no whole second can hold are printed without converting them.
TEST_F(WakeTimeText, TimesOutOfRangeAreNoNumbers)
{
    const Date now = dateFromEpochSeconds(kNow);
    for (double seconds : {1e308, 1e19, -1e308, 253'402'300'800.0, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(formatLocalTime(dateFromEpochSeconds(seconds)), "?") << seconds;
    }
    EXPECT_EQ(formatLocalTime(dateFromEpochSeconds(253'402'300'799)), "9999-12-31T23:59:59+00:00");
    EXPECT_EQ(describeLead(dateFromEpochSeconds(std::numeric_limits<double>::quiet_NaN()), now), "already past");
    for (double seconds : {1e19, 1e308, std::numeric_limits<double>::infinity()}) {
        const std::string lead = describeLead(dateFromEpochSeconds(seconds), now);
        EXPECT_EQ(lead.rfind("in ", 0), 0u) << seconds;
        EXPECT_EQ(lead.find('-'), std::string::npos) << lead;
    }
}

}  // namespace
}  // namespace vorn
