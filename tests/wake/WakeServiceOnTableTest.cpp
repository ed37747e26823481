// WakeService over the real file-backed scheduler, with a plain file standing in for the RTC's
// wake alarm: after every call the file must hold the earliest pending wake of any owner.
#include "platform/scheduler/FileScheduler.h"
#include "wakehelper/WakeService.h"
#include "wakehelper/WireFormat.h"

#include "tests/wake/TestSupport.h"
#include "tests/wake/WakeCalls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

namespace vorn {
namespace {

using nlohmann::json;
using test::event;
using test::ManualClock;
using test::readFile;
using test::readTable;
using test::SchedulerFiles;
using test::writeFile;

constexpr double kNow = 1'765'900'000.5;
constexpr const char* kOwner = "ai.quintrel.VornMac";

// Delegates to the real scheduler but refuses every schedule with a fixed code, the way a
// platform scheduler may refuse for reasons of its own.
class RefusingScheduler final : public PowerEventScheduler {
public:
    RefusingScheduler(std::shared_ptr<PowerEventScheduler> inner, SchedulerResult code)
        : inner_(std::move(inner))
        , code_(code)
    {
    }
    SchedulerResult schedulePowerEvent(Date, const std::string&, const std::string&) override { return code_; }
    SchedulerResult replacePowerEvents(Date, const std::string&, const std::string&) override { return code_; }
    SchedulerResult cancelScheduledPowerEvent(Date time, const std::string& owner, const std::string& type) override
    {
        return inner_->cancelScheduledPowerEvent(time, owner, type);
    }
    std::optional<PropertyValue> copyScheduledPowerEvents() override { return inner_->copyScheduledPowerEvents(); }

private:
    std::shared_ptr<PowerEventScheduler> inner_;
    SchedulerResult code_;
};

class WakeServiceOnTableTest : public ::testing::Test, protected SchedulerFiles {
protected:
    WakeServiceOnTableTest()
        : SchedulerFiles("state/events.json")
    {
    }

    ManualClock clock {kNow};
    std::shared_ptr<FileScheduler> scheduler;
    std::unique_ptr<WakeService> service;

    void SetUp() override
    {
        scheduler = std::make_shared<FileScheduler>(table, rtc, clock.clock());
        useScheduler(scheduler);
    }

    void useScheduler(std::shared_ptr<PowerEventScheduler> next)
    {
        service = std::make_unique<WakeService>(std::move(next), clock.clock());
    }

    void seedTable(const json& events) { SchedulerFiles::seedTable(events.dump()); }

    std::pair<bool, std::optional<std::string>> schedule(double seconds) { return test::scheduleWake(*service, seconds); }
    bool cancel() { return test::cancelWake(*service); }
    std::optional<double> scheduled() { return test::scheduledWake(*service); }

    // Own wakes as the table on disk holds them, in its order.
    std::vector<double> ownWakesOnDisk()
    {
        std::vector<double> times;
        json events = readTable(table);
        if (events.is_discarded())
            return times;
        for (const json& e : events) {
            if (e.value("scheduledby", "") == kOwner && e.value("eventtype", "") == "wake" && e.at("time").is_number())
                times.push_back(e.at("time").get<double>());
        }
        return times;
    }

    // What the RTC stand-in must hold: the whole second of the earliest wake, or a disarmed alarm.
    std::string expectedAlarm(std::optional<double> earliest)
    {
        if (!earliest)
            return "0\n";
        return std::to_string(static_cast<long long>(std::floor(*earliest))) + "\n";
    }
};

TEST_F(WakeServiceOnTableTest, LeadTimeBoundaries)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double lead;
        bool scheduled;
    };
    const Case cases[] = {
        {"in the past", -3600, false},
        {"now", 0, false},
        {"59 s", 59, false},
        {"just under 60 s", 59.999, false},
        {"exactly 60 s", 60, true},
        {"61 s", 61, true},
        {"30 min", 1800, true},
        {"48 h less a minute", 172'800 - 60, true},
        {"exactly 48 h", 172'800, true},
        {"just over 48 h", 172'800.001, false},
        {"48 h and a minute", 172'800 + 60, false},
        {"not a number", nan, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(cancel());
        auto [ok, message] = schedule(kNow + c.lead);
        EXPECT_EQ(ok, c.scheduled);
        if (c.scheduled) {
            EXPECT_EQ(message, std::nullopt);
            EXPECT_EQ(scheduled(), kNow + c.lead);
            EXPECT_EQ(ownWakesOnDisk(), std::vector<double> {kNow + c.lead});
            EXPECT_EQ(readFile(rtc), expectedAlarm(kNow + c.lead));
        } else {
            EXPECT_EQ(message, std::optional<std::string>("wake time out of range"));
            EXPECT_EQ(scheduled(), std::nullopt);
            EXPECT_TRUE(ownWakesOnDisk().empty());
            const std::string alarm = readFile(rtc);
            EXPECT_TRUE(alarm.empty() || alarm == "0\n") << alarm;
        }
    }
}

TEST_F(WakeServiceOnTableTest, SecondScheduleReplacesTheFirst)
{
    const double t1 = kNow + 600, t2 = kNow + 7200.75;
    EXPECT_TRUE(schedule(t1).first);
    EXPECT_EQ(readFile(rtc), expectedAlarm(t1));
    EXPECT_TRUE(schedule(t2).first);
    EXPECT_EQ(ownWakesOnDisk(), std::vector<double> {t2});
    EXPECT_EQ(scheduled(), t2);
    EXPECT_EQ(readFile(rtc), expectedAlarm(t2));
}

TEST_F(WakeServiceOnTableTest, TwoLeftoverOwnWakesReportTheEarlierAndCancelRemovesBoth)
{
    const double later = kNow + 9000, earlier = kNow + 4000;
    seedTable(json::array({event(later, kOwner, "wake"), event(earlier, kOwner, "wake")}));
    EXPECT_EQ(scheduled(), earlier);
    EXPECT_TRUE(cancel());
    EXPECT_TRUE(ownWakesOnDisk().empty());
    EXPECT_EQ(scheduled(), std::nullopt);
    EXPECT_EQ(readFile(rtc), "0\n");
}

TEST_F(WakeServiceOnTableTest, OtherOwnersAndOtherTypesAreLeftAlone)
{
    const json others = json::array({
        event(kNow + 100, "com.example.backup", "wake"),
        event(kNow + 200, kOwner, "poweron"),
        event(kNow + 300, kOwner, "sleep"),
        json {{"time", "tomorrow"}, {"scheduledby", kOwner}, {"eventtype", "wake"}},
    });
    json seeded = others;
    seeded.push_back(event(kNow + 5000, kOwner, "wake"));
    seedTable(seeded);

    EXPECT_EQ(scheduled(), kNow + 5000);
    EXPECT_TRUE(schedule(kNow + 6000).first);
    EXPECT_EQ(ownWakesOnDisk(), std::vector<double> {kNow + 6000});
    EXPECT_EQ(readFile(rtc), expectedAlarm(kNow + 100));  // the other owner's wake comes first

    EXPECT_TRUE(cancel());
    EXPECT_EQ(scheduled(), std::nullopt);
    EXPECT_EQ(readTable(table), others);
    EXPECT_EQ(readFile(rtc), expectedAlarm(kNow + 100));
}

TEST_F(WakeServiceOnTableTest, NothingScheduledCancelsAndReportsNothing)
{
    // No folder and no table yet, as on a freshly installed system.
    EXPECT_TRUE(cancel());
    EXPECT_EQ(scheduled(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(table));

    seedTable(json::array());
    EXPECT_TRUE(cancel());
    EXPECT_EQ(scheduled(), std::nullopt);
}

TEST_F(WakeServiceOnTableTest, RefusedTimeRemovesNothing)
{
    ASSERT_TRUE(schedule(kNow + 1800).first);
    for (double lead : {59.0, -10.0, 172'860.0}) {
        auto [ok, message] = schedule(kNow + lead);
        EXPECT_FALSE(ok);
        EXPECT_EQ(message, std::optional<std::string>("wake time out of range"));
        EXPECT_EQ(scheduled(), kNow + 1800);
        EXPECT_EQ(readFile(rtc), expectedAlarm(kNow + 1800));
    }
}

TEST_F(WakeServiceOnTableTest, RefusedScheduleKeepsTheOldWake)
{
    seedTable(json::array({event(kNow + 100, "com.example.backup", "wake")}));
    ASSERT_TRUE(schedule(kNow + 1800).first);
    for (auto [code, expected] :
         {std::pair<SchedulerResult, const char*> {SchedulerResult {0xFFFFFFFF}, "IOPMSchedulePowerEvent failed (-1)"},
          std::pair<SchedulerResult, const char*> {SchedulerResult {5}, "IOPMSchedulePowerEvent failed (5)"}}) {
        SCOPED_TRACE(expected);
        useScheduler(std::make_shared<RefusingScheduler>(scheduler, code));
        auto [ok, message] = schedule(kNow + 3600);
        EXPECT_FALSE(ok);
        EXPECT_EQ(message, std::optional<std::string>(expected));
        EXPECT_EQ(scheduled(), kNow + 1800);
        EXPECT_EQ(readTable(table),
                  json::array({event(kNow + 100, "com.example.backup", "wake"), event(kNow + 1800, kOwner, "wake")}));
        EXPECT_EQ(readFile(rtc), expectedAlarm(kNow + 100));
    }
}

TEST_F(WakeServiceOnTableTest, MissingOrRefusingRtcRefusesTheWake)
{
    const json others = json::array({event(kNow + 100, "com.example.backup", "sleep")});
    struct Case {
        const char* name;
        std::function<void()> breakRtc;
        SchedulerResult code;
    };
    const Case cases[] = {
        {"no RTC", [&] { std::filesystem::remove(rtc); }, SchedulerResult::noWakeAlarm},
        {"RTC refuses writes",
         [&] {
             std::filesystem::remove(rtc);
             std::filesystem::create_directory(rtc);
         },
         SchedulerResult::alarmRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(rtc);
        writeFile(rtc, "");
        seedTable(others);
        ASSERT_TRUE(schedule(kNow + 1800).first);
        c.breakRtc();
        auto [ok, message] = schedule(kNow + 3600);
        EXPECT_FALSE(ok);
        EXPECT_EQ(message, scheduleFailureMessage(c.code));
        // The wake the host had is still there, in the table and in the alarm.
        EXPECT_EQ(scheduled(), kNow + 1800);
        json kept = others;
        kept.push_back(event(kNow + 1800, kOwner, "wake"));
        EXPECT_EQ(readTable(table), kept);
    }
    EXPECT_EQ(scheduleFailureMessage(SchedulerResult::noWakeAlarm), "IOPMSchedulePowerEvent failed (-536870208)");
}

TEST_F(WakeServiceOnTableTest, UnreadableTableIsNotReportedCancelled)
{
    ASSERT_TRUE(schedule(kNow + 1800).first);
    // The own wake is still in there, and the alarm is armed for it.
    const std::string broken = readFile(table) + "junk";
    writeFile(table, broken);
    EXPECT_FALSE(cancel());
    EXPECT_EQ(readFile(table), broken);
    EXPECT_EQ(readFile(rtc), expectedAlarm(kNow + 1800));
    // A new schedule keeps the unreadable table aside and starts a fresh one.
    ASSERT_TRUE(schedule(kNow + 3600).first);
    EXPECT_TRUE(cancel());
    EXPECT_EQ(scheduled(), std::nullopt);
}

TEST_F(WakeServiceOnTableTest, WakeTimesSurviveTheTableExactly)
{
    // Fractional seconds as the wire sends them, read back bit for bit.
    for (double seconds : {kNow + 60.000001, kNow + 86'400.123456789, kNow + 0.1 + 0.2 + 3600}) {
        ASSERT_TRUE(schedule(seconds).first);
        EXPECT_EQ(scheduled(), seconds);
    }
}

TEST_F(WakeServiceOnTableTest, WakesThatHavePassedAreNoLongerReported)
{
    ASSERT_TRUE(schedule(kNow + 120).first);
    clock.set(kNow + 121);
    EXPECT_EQ(scheduled(), std::nullopt);
    EXPECT_TRUE(cancel());
}

}  // namespace
}  // namespace vorn
