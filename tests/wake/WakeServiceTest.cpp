// WakeService against a scheduler stand-in that lists whatever a test hands it, so that every
// malformed shape and every failure code can be produced on demand.
#include "wakehelper/WakeService.h"
#include "wakehelper/WireFormat.h"

#include "tests/wake/TestSupport.h"
#include "tests/wake/WakeCalls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace vorn {
namespace {

using test::ManualClock;

constexpr double kNow = 1'765'900'000;

struct Call {
    std::string operation;
    double time;
    std::string owner;
    std::string type;
};

class ScriptedScheduler final : public PowerEventScheduler {
public:
    std::optional<PropertyValue> listing;
    std::vector<SchedulerResult> cancelResults;  // one per call, then success
    SchedulerResult scheduleResult = SchedulerResult::done;
    bool throws = false;
    std::vector<Call> calls;

    SchedulerResult schedulePowerEvent(Date time, const std::string& owner, const std::string& type) override
    {
        calls.push_back({"schedule", epochSeconds(time), owner, type});
        if (throws)
            throw std::runtime_error("scheduler broke");
        return scheduleResult;
    }
    SchedulerResult replacePowerEvents(Date time, const std::string& owner, const std::string& type) override
    {
        calls.push_back({"replace", epochSeconds(time), owner, type});
        if (throws)
            throw std::runtime_error("scheduler broke");
        return scheduleResult;
    }
    SchedulerResult cancelScheduledPowerEvent(Date time, const std::string& owner, const std::string& type) override
    {
        calls.push_back({"cancel", epochSeconds(time), owner, type});
        if (throws)
            throw std::runtime_error("scheduler broke");
        std::size_t index = cancelCount++;
        return index < cancelResults.size() ? cancelResults[index] : SchedulerResult::done;
    }
    std::optional<PropertyValue> copyScheduledPowerEvents() override
    {
        if (throws)
            throw std::runtime_error("scheduler broke");
        return listing;
    }

private:
    std::size_t cancelCount = 0;
};

PropertyValue dictionary(std::initializer_list<std::pair<const std::string, PropertyValue>> entries)
{
    return PropertyValue {PropertyDictionary(entries)};
}

PropertyValue text(const char* value)
{
    return PropertyValue {std::string(value)};
}

PropertyValue date(double seconds)
{
    return PropertyValue {dateFromEpochSeconds(seconds)};
}

PropertyValue ownWake(double seconds)
{
    return dictionary(
        {{"time", date(seconds)}, {"scheduledby", text(WakeService::ownerIdentifier)}, {"eventtype", text("wake")}});
}

PropertyValue list(std::vector<PropertyValue> events)
{
    return PropertyValue {PropertyArray(std::move(events))};
}

class WakeServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedScheduler> scheduler = std::make_shared<ScriptedScheduler>();
    ManualClock clock {kNow};
    WakeService service {scheduler, clock.clock()};

    std::pair<bool, std::optional<std::string>> schedule(double seconds) { return test::scheduleWake(service, seconds); }
    bool cancel() { return test::cancelWake(service); }
    std::optional<double> scheduled() { return test::scheduledWake(service); }
};

TEST_F(WakeServiceTest, OwnWakeDateAcceptsOnlyOwnWakesWhoseTimeIsADate)
{
    const std::string owner = WakeService::ownerIdentifier;
    struct Case {
        const char* name;
        PropertyValue event;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"own wake", ownWake(kNow + 600), kNow + 600},
        {"extra keys ignored",
         dictionary({{"time", date(kNow + 5)},
                     {"scheduledby", text(owner.c_str())},
                     {"eventtype", text("wake")},
                     {"appname", text("x")}}),
         kNow + 5},
        {"other owner",
         dictionary({{"time", date(kNow)}, {"scheduledby", text("com.example.other")}, {"eventtype", text("wake")}}),
         std::nullopt},
        {"owner as prefix",
         dictionary({{"time", date(kNow)}, {"scheduledby", text("ai.quintrel.VornMacX")}, {"eventtype", text("wake")}}),
         std::nullopt},
        {"owner missing", dictionary({{"time", date(kNow)}, {"eventtype", text("wake")}}), std::nullopt},
        {"owner not text", dictionary({{"time", date(kNow)}, {"scheduledby", PropertyValue {42.0}}, {"eventtype", text("wake")}}),
         std::nullopt},
        {"other type", dictionary({{"time", date(kNow)}, {"scheduledby", text(owner.c_str())}, {"eventtype", text("poweron")}}),
         std::nullopt},
        {"type missing", dictionary({{"time", date(kNow)}, {"scheduledby", text(owner.c_str())}}), std::nullopt},
        {"type not text",
         dictionary({{"time", date(kNow)}, {"scheduledby", text(owner.c_str())}, {"eventtype", PropertyValue {true}}}),
         std::nullopt},
        {"time missing", dictionary({{"scheduledby", text(owner.c_str())}, {"eventtype", text("wake")}}), std::nullopt},
        {"time a number, not a date",
         dictionary({{"time", PropertyValue {kNow + 600}}, {"scheduledby", text(owner.c_str())}, {"eventtype", text("wake")}}),
         std::nullopt},
        {"time a text",
         dictionary({{"time", text("2025-12-16T12:00:00Z")}, {"scheduledby", text(owner.c_str())}, {"eventtype", text("wake")}}),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Date> found = WakeService::ownWakeDate(*c.event.getIf<PropertyDictionary>());
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (found) {
            EXPECT_EQ(epochSeconds(*found), *c.expected);
        }
    }
}

TEST_F(WakeServiceTest, MalformedListingReportsNoWakeAndCannotBeCancelled)
{
    struct Case {
        const char* name;
        std::optional<PropertyValue> listing;
    };
    const Case cases[] = {
        {"nothing", std::nullopt},
        {"a dictionary, not a list", ownWake(kNow + 600)},
        {"a text, not a list", text("wake")},
        {"one entry not a dictionary", list({ownWake(kNow + 600), text("junk"), ownWake(kNow + 700)})},
        {"a nested list entry", list({ownWake(kNow + 600), list({ownWake(kNow + 700)})})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scheduler->listing = c.listing;
        scheduler->calls.clear();
        EXPECT_TRUE(service.ownWakeDates().empty());
        EXPECT_EQ(scheduled(), std::nullopt);
        // A wake of ours may hide in what cannot be read, with the alarm set for it.
        EXPECT_FALSE(cancel());
        EXPECT_TRUE(scheduler->calls.empty());
    }
}

TEST_F(WakeServiceTest, OwnWakeDatesKeepTheSchedulersOrder)
{
    scheduler->listing = list({ownWake(kNow + 900), dictionary({}), ownWake(kNow + 300), ownWake(kNow + 600)});
    std::vector<double> seconds;
    for (Date d : service.ownWakeDates())
        seconds.push_back(epochSeconds(d));
    EXPECT_EQ(seconds, (std::vector<double> {kNow + 900, kNow + 300, kNow + 600}));
    EXPECT_EQ(scheduled(), kNow + 300);
}

TEST_F(WakeServiceTest, CancelTriesEveryWakeAndRepliesNoWhenOneRemovalFails)
{
    scheduler->listing = list({ownWake(kNow + 100), ownWake(kNow + 200), ownWake(kNow + 300)});
    scheduler->cancelResults = {SchedulerResult::done, SchedulerResult::noSuchEvent, SchedulerResult::done};
    EXPECT_FALSE(cancel());
    ASSERT_EQ(scheduler->calls.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(scheduler->calls[i].operation, "cancel");
        EXPECT_EQ(scheduler->calls[i].time, kNow + 100.0 * static_cast<double>(i + 1));
        EXPECT_EQ(scheduler->calls[i].owner, "ai.quintrel.VornMac");
        EXPECT_EQ(scheduler->calls[i].type, "wake");
    }
}

TEST_F(WakeServiceTest, ScheduleReplacesOwnWakesInOneSchedulerChange)
{
    scheduler->listing = list({ownWake(kNow + 100), ownWake(kNow + 200)});
    auto [ok, message] = schedule(kNow + 3600.25);
    EXPECT_TRUE(ok);
    EXPECT_EQ(message, std::nullopt);
    // No separate removals that another connection could come between.
    ASSERT_EQ(scheduler->calls.size(), 1u);
    EXPECT_EQ(scheduler->calls[0].operation, "replace");
    EXPECT_EQ(scheduler->calls[0].time, kNow + 3600.25);
    EXPECT_EQ(scheduler->calls[0].owner, "ai.quintrel.VornMac");
    EXPECT_EQ(scheduler->calls[0].type, "wake");
}

TEST_F(WakeServiceTest, RefusedScheduleNamesTheCodeAsSigned32BitDecimal)
{
    const std::pair<SchedulerResult, const char*> cases[] = {
        {SchedulerResult {0xFFFFFFFF}, "IOPMSchedulePowerEvent failed (-1)"},
        {SchedulerResult {5}, "IOPMSchedulePowerEvent failed (5)"},
        {SchedulerResult {0x7FFFFFFF}, "IOPMSchedulePowerEvent failed (2147483647)"},
        {SchedulerResult {0x80000000}, "IOPMSchedulePowerEvent failed (-2147483648)"},
        {SchedulerResult::noWakeAlarm, "IOPMSchedulePowerEvent failed (-536870208)"},
    };
    for (const auto& [code, expected] : cases) {
        SCOPED_TRACE(expected);
        scheduler->scheduleResult = code;
        auto [ok, message] = schedule(kNow + 600);
        EXPECT_FALSE(ok);
        EXPECT_EQ(message, std::optional<std::string>(expected));
    }
}

TEST_F(WakeServiceTest, LeadThatIsNotANumberIsOutOfRange)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    for (double seconds : {nan, infinity, -infinity}) {
        auto [ok, message] = schedule(seconds);
        EXPECT_FALSE(ok);
        EXPECT_EQ(message, std::optional<std::string>("wake time out of range"));
    }
    clock.set(nan);
    auto [ok, message] = schedule(kNow + 600);
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, std::optional<std::string>("wake time out of range"));
    EXPECT_TRUE(scheduler->calls.empty());
}

TEST_F(WakeServiceTest, ThrowingSchedulerStillGetsExactlyOneReply)
{
    scheduler->throws = true;
    auto [ok, message] = schedule(kNow + 600);
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, scheduleFailureMessage(SchedulerResult::internalError));
    EXPECT_FALSE(cancel());  // the listing failed: whatever it held may still be there
    EXPECT_EQ(scheduled(), std::nullopt);
}

}  // namespace
}  // namespace vorn
