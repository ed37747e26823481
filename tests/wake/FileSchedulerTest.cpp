// The file-backed scheduler on its own: what lies on disk, what it lists, what it refuses, and
// what the RTC is told.
#include "platform/scheduler/FileScheduler.h"

#include "tests/wake/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace vorn {
namespace {

using nlohmann::json;
using test::event;
using test::ManualClock;
using test::readFile;
using test::readTable;
using test::SchedulerFiles;
using test::writeFile;

// Written as UTC, this second is the stamp in the ".unreadable-" names below; a change here
// changes those names too.
constexpr double kNow = 1'765'900'000;

// Gives each test its own files, clock and scheduler. The SchedulerFiles base is constructed
// first, so table and rtc exist when the scheduler member is built from them.
class FileSchedulerTest : public ::testing::Test, protected SchedulerFiles {
protected:
    // The table gets a subfolder of its own, apart from the RTC file, so tests can list or wipe
    // that folder without touching the RTC.
    FileSchedulerTest()
        : SchedulerFiles("lib/events.json")
    {
    }

    // Declared before the scheduler, which takes its time from this clock: "now" moves only when a
    // test calls set().
    ManualClock clock {kNow};
    FileScheduler scheduler {table, rtc, clock.clock()};

    SchedulerResult schedule(double seconds, const std::string& owner = "com.example.a", const std::string& type = "wake")
    {
        return scheduler.schedulePowerEvent(dateFromEpochSeconds(seconds), owner, type);
    }
    SchedulerResult cancel(double seconds, const std::string& owner = "com.example.a", const std::string& type = "wake")
    {
        return scheduler.cancelScheduledPowerEvent(dateFromEpochSeconds(seconds), owner, type);
    }
    // Sorted, because a directory iterator gives its entries in no fixed order.
    std::vector<std::string> namesInFolder()
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(table.parent_path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(FileSchedulerTest, TableOnDiskAndItsListing)
{
    ASSERT_EQ(schedule(kNow + 600.5), SchedulerResult::done);
    ASSERT_EQ(schedule(kNow + 300, "com.example.b", "poweron"), SchedulerResult::done);

    // Entries stand in the order they were scheduled, not by time: kNow + 600.5 comes before kNow
    // + 300, and the half second is kept.
    EXPECT_EQ(readTable(table),
              json::array({event(kNow + 600.5, "com.example.a", "wake"), event(kNow + 300, "com.example.b", "poweron")}));
    struct stat info { };
    ASSERT_EQ(::stat(table.c_str(), &info), 0);
    // The mask keeps the set-id and sticky bits in the comparison, so none of them may be set
    // either.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    // The lock lives beside the table; no temporary file is left.
    EXPECT_EQ(namesInFolder(), (std::vector<std::string> {"events.json", "events.json.lock"}));

    std::optional<PropertyValue> listing = scheduler.copyScheduledPowerEvents();
    ASSERT_TRUE(listing);
    const auto* events = listing->getIf<PropertyArray>();
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 2u);
    const auto& first = *(*events)[0].getIf<PropertyDictionary>();
    EXPECT_EQ(epochSeconds(*first.at("time").getIf<Date>()), kNow + 600.5);
    EXPECT_EQ(*first.at("scheduledby").getIf<std::string>(), "com.example.a");
    EXPECT_EQ(*first.at("eventtype").getIf<std::string>(), "wake");
}

TEST_F(FileSchedulerTest, ForeignEntriesAreKeptAndListedAsTheyStand)
{
    // Wrong types in an event's own keys don't make a table unreadable. The value of "big" is 2^64
    // - 1, which a double can't hold exactly, so the comparison below fails if a rewrite passes
    // numbers through double.
    const json foreign = {
        {"time", "soon"}, {"scheduledby", 7}, {"eventtype", nullptr}, {"big", 18446744073709551615u}, {"nested", {{"time", 1}}}};
    seedTable(json::array({foreign}).dump());
    ASSERT_EQ(schedule(kNow + 600), SchedulerResult::done);
    EXPECT_EQ(readTable(table), json::array({foreign, event(kNow + 600, "com.example.a", "wake")}));

    std::optional<PropertyValue> listing = scheduler.copyScheduledPowerEvents();
    ASSERT_TRUE(listing);
    const auto& listed = *(*listing->getIf<PropertyArray>())[0].getIf<PropertyDictionary>();
    EXPECT_EQ(*listed.at("time").getIf<std::string>(), "soon");
    // Integers come out of the listing as double, and JSON null as std::monostate.
    EXPECT_EQ(*listed.at("scheduledby").getIf<double>(), 7);
    EXPECT_TRUE(listed.at("eventtype").getIf<std::monostate>());
    // Only an event's own "time" becomes a date.
    EXPECT_TRUE(listed.at("nested").getIf<PropertyDictionary>()->at("time").getIf<double>());
}

TEST_F(FileSchedulerTest, PassedEventsDropOutOfTheListingAndTheTable)
{
    ASSERT_EQ(schedule(kNow + 100), SchedulerResult::done);
    ASSERT_EQ(schedule(kNow + 200, "com.example.b"), SchedulerResult::done);
    // Now lies between the two events, so the one at kNow + 100 has passed and the one at kNow +
    // 200 is still to come.
    clock.set(kNow + 150);
    std::optional<PropertyValue> listing = scheduler.copyScheduledPowerEvents();
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->getIf<PropertyArray>()->size(), 1u);
    // A passed event counts as gone for a cancel, even when time, owner and type match.
    EXPECT_EQ(cancel(kNow + 100), SchedulerResult::noSuchEvent);

    // This change rewrites the table without the passed event; the alarm then stands at kNow +
    // 200, the earlier of the two that are left.
    ASSERT_EQ(schedule(kNow + 400, "com.example.c"), SchedulerResult::done);
    EXPECT_EQ(readTable(table),
              json::array({event(kNow + 200, "com.example.b", "wake"), event(kNow + 400, "com.example.c", "wake")}));
    EXPECT_EQ(readFile(rtc), std::to_string(static_cast<long long>(kNow + 200)) + "\n");
}

TEST_F(FileSchedulerTest, RefusesBadArgumentsAndWritesNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double time;
        std::string owner;
        std::string type;
    };
    // The cases sit on the edges of the rules: a time must be later than now, so kNow itself is
    // refused; 253'402'300'800 is the first second of the year 10000; 1e19 is more than the 2^63 -
    // 1 of a signed 64-bit integer. NaN needs a test of its own because it compares false with
    // everything.
    const Case cases[] = {
        {"time not a number", nan, "com.example.a", "wake"},
        {"infinite time", infinity, "com.example.a", "wake"},
        {"time passed", kNow - 1, "com.example.a", "wake"},
        {"time now", kNow, "com.example.a", "wake"},
        {"time past the year 9999", 253'402'300'800, "com.example.a", "wake"},
        {"time past a 64-bit integer", 1e19, "com.example.a", "wake"},
        {"largest time", std::numeric_limits<double>::max(), "com.example.a", "wake"},
        {"empty owner", kNow + 60, "", "wake"},
        {"empty type", kNow + 60, "com.example.a", ""},
        {"owner too long", kNow + 60, std::string(256, 'a'), "wake"},
        {"owner not UTF-8", kNow + 60, "com.\xff.a", "wake"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(schedule(c.time, c.owner, c.type), SchedulerResult::badEvent);
        EXPECT_FALSE(std::filesystem::exists(table));
        // The RTC file stays empty: a refused event doesn't even cause the "0" that disarms the
        // alarm.
        EXPECT_EQ(readFile(rtc), "");
    }
    // 255 bytes is the longest owner accepted; the case above had 256.
    EXPECT_EQ(schedule(kNow + 60, std::string(255, 'a')), SchedulerResult::done);
}

TEST_F(FileSchedulerTest, SameEventIsKeptOnceAndCancelRemovesOneMatch)
{
    ASSERT_EQ(schedule(kNow + 600), SchedulerResult::done);
    // Scheduling the same event again succeeds without adding a second entry.
    ASSERT_EQ(schedule(kNow + 600), SchedulerResult::done);
    EXPECT_EQ(readTable(table).size(), 1u);

    // Each of these differs from the stored event in just one of time, owner and type, so a cancel
    // has to match all three.
    for (auto [time, owner, type] :
         {std::tuple {kNow + 601, "com.example.a", "wake"}, std::tuple {kNow + 600, "com.example.b", "wake"},
          std::tuple {kNow + 600, "com.example.a", "poweron"}}) {
        EXPECT_EQ(cancel(time, owner, type), SchedulerResult::noSuchEvent);
    }
    // Duplicates written by someone else go one per call.
    seedTable(json::array({event(kNow + 600, "com.example.a", "wake"), event(kNow + 600, "com.example.a", "wake")}).dump());
    EXPECT_EQ(cancel(kNow + 600), SchedulerResult::done);
    EXPECT_EQ(readTable(table).size(), 1u);
    EXPECT_EQ(cancel(kNow + 600), SchedulerResult::done);
    // Removing the last event leaves an empty array on disk, not a missing file.
    EXPECT_EQ(readTable(table), json::array());
    EXPECT_EQ(cancel(kNow + 600), SchedulerResult::noSuchEvent);
}

TEST_F(FileSchedulerTest, UnreadableTableIsKeptAsideByTheNextSchedule)
{
    // Broken JSON, a cut-off array, valid JSON of the wrong shape, and a string that isn't UTF-8.
    // In "[{}, \"wake\"]" one bad element is enough to spoil the table.
    const char* unreadable[] = {
        "not json at all", "[{\"time\": 1", "{\"time\": 1}", "[1, 2]", "[{}, \"wake\"]", "null", "[{\"scheduledby\": \"\xff\"}]",
    };
    for (const char* text : unreadable) {
        SCOPED_TRACE(text);
        // Clears away the table kept by the previous round. The clock stands still, so the name
        // would be taken and this round's table would get a "-2" suffix.
        std::filesystem::remove_all(table.parent_path());
        seedTable(text);
        EXPECT_EQ(scheduler.copyScheduledPowerEvents(), std::nullopt);
        EXPECT_EQ(cancel(kNow + 600), SchedulerResult::noSuchEvent);
        // Listing and cancelling leave the damaged bytes in place; the schedule below is what
        // moves them aside and starts a new table.
        EXPECT_EQ(readFile(table), text);

        ASSERT_EQ(schedule(kNow + 600), SchedulerResult::done);
        EXPECT_EQ(readTable(table), json::array({event(kNow + 600, "com.example.a", "wake")}));
        EXPECT_EQ(readFile(table.string() + ".unreadable-20251216T154640Z"), text);
    }
    // A second unreadable table in the same second does not overwrite the first one kept.
    seedTable("second");
    ASSERT_EQ(schedule(kNow + 700), SchedulerResult::done);
    // The loop's last table still holds the plain name, so the one from the same second gets "-2".
    EXPECT_EQ(readFile(table.string() + ".unreadable-20251216T154640Z"), std::string(unreadable[std::size(unreadable) - 1]));
    EXPECT_EQ(readFile(table.string() + ".unreadable-20251216T154640Z-2"), "second");
}

// A time that no whole second of the RTC or of time_t can hold makes the whole table unreadable,
// like any other damage: it never reaches the alarm, the listing or a cancel.
TEST_F(FileSchedulerTest, TableWithATimeOutOfRangeIsUnreadable)
{
    // A sound event that would be listed, armed and cancellable by itself. Put before a bad one,
    // it shows that a single bad time spoils the whole table.
    const json wake = event(kNow + 600, "com.example.b", "wake");
    // 18446744073709551615 was harmless under the key "big" in an earlier test; as an event's
    // "time" it is out of range. The range runs from 1970 to the end of the year 9999.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"1e308", "[{\"time\": 1e308, \"scheduledby\": \"com.example.b\", \"eventtype\": \"wake\"}]"},
        {"1e19", "[{\"time\": 1e19, \"scheduledby\": \"com.example.b\", \"eventtype\": \"wake\"}]"},
        {"past 2^64", json::array({wake, {{"time", 18446744073709551615u}, {"eventtype", "poweron"}}}).dump()},
        {"after the year 9999", json::array({wake, event(253'402'300'800, "com.example.b", "poweron")}).dump()},
        {"-1e308", json::array({wake, event(-1e308, "com.example.b", "wake")}).dump()},
        {"before 1970", json::array({wake, event(-1, "com.example.b", "wake")}).dump()},
        // The JSON reader turns these away itself; they must not come out as infinities.
        {"1e400", "[{\"time\": 1e400, \"eventtype\": \"wake\"}]"},
        {"NaN", "[{\"time\": NaN, \"eventtype\": \"wake\"}]"},
        {"Infinity", "[{\"time\": Infinity, \"eventtype\": \"wake\"}]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(table.parent_path());
        seedTable(c.text);
        // Emptied so that the "0" expected below must come from this rearm: the previous round
        // left the alarm at kNow + 900.
        writeFile(rtc, "");
        EXPECT_EQ(scheduler.copyScheduledPowerEvents(), std::nullopt);
        // An unreadable table counts as having no events, so rearming succeeds and disarms the
        // alarm.
        EXPECT_EQ(scheduler.rearmWakeAlarm(), SchedulerResult::done);
        EXPECT_EQ(readFile(rtc), "0\n");
        // Time, owner and type match the sound event, yet it isn't found, because nothing is taken
        // from an unreadable table.
        EXPECT_EQ(cancel(kNow + 600, "com.example.b"), SchedulerResult::noSuchEvent);
        EXPECT_EQ(readFile(table), c.text);

        ASSERT_EQ(schedule(kNow + 900), SchedulerResult::done);
        // The alarm goes to kNow + 900 and not to the sound event's kNow + 600, which went aside
        // with its table.
        EXPECT_EQ(readFile(rtc), std::to_string(static_cast<long long>(kNow + 900)) + "\n");
        EXPECT_EQ(readTable(table), json::array({event(kNow + 900, "com.example.a", "wake")}));
        EXPECT_EQ(readFile(table.string() + ".unreadable-20251216T154640Z"), c.text);
    }
    // The last second of the year 9999 is still a time.
    seedTable(json::array({wake, event(253'402'300'799, "com.example.b", "poweron")}).dump());
    std::optional<PropertyValue> listing = scheduler.copyScheduledPowerEvents();
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->getIf<PropertyArray>()->size(), 2u);
}

TEST_F(FileSchedulerTest, EmptyOrOversizedTable)
{
    // A table of nothing but white space is an empty one, not a damaged one: the listing is there,
    // with no entries.
    seedTable("  \n");
    std::optional<PropertyValue> listing = scheduler.copyScheduledPowerEvents();
    ASSERT_TRUE(listing);
    EXPECT_TRUE(listing->getIf<PropertyArray>()->empty());

    // Valid JSON for an empty array, two bytes over the limit because of the brackets, so its size
    // alone makes it unreadable.
    std::string huge = "[" + std::string(FileScheduler::kMaxTableBytes, ' ') + "]";
    seedTable(huge);
    EXPECT_EQ(scheduler.copyScheduledPowerEvents(), std::nullopt);
    ASSERT_EQ(schedule(kNow + 600), SchedulerResult::done);
    EXPECT_EQ(std::filesystem::file_size(table.string() + ".unreadable-20251216T154640Z"), huge.size());
}

TEST_F(FileSchedulerTest, OverDeepTableIsUnreadableAtAnyDepth)
{
    // Nested far past what a recursive reader survives, and just past the limit.
    for (std::size_t depth : {std::size_t {200'000}, std::size_t {20'000}, FileScheduler::kMaxTableDepth + 1}) {
        SCOPED_TRACE(depth);
        std::filesystem::remove_all(table.parent_path());
        // The outer array and object are two levels, so depth - 2 inner arrays make the nesting
        // exactly depth.
        const std::string deep = "[{\"time\":" + std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}]";
        seedTable(deep);
        EXPECT_EQ(scheduler.copyScheduledPowerEvents(), std::nullopt);
        EXPECT_EQ(scheduler.rearmWakeAlarm(), SchedulerResult::done);
        ASSERT_EQ(schedule(kNow + 600), SchedulerResult::done);
        EXPECT_EQ(readFile(table.string() + ".unreadable-20251216T154640Z"), deep);
    }
    // At the limit, brackets inside texts do not count.
    const std::string deepest = "[{\"note\":" + std::string(FileScheduler::kMaxTableDepth - 2, '[') + "\"[[[[{{{{\""
        + std::string(FileScheduler::kMaxTableDepth - 2, ']') + "}]";
    // The two outer levels and the kMaxTableDepth - 2 arrays reach the limit exactly; the eight
    // brackets in the string would break it if they counted.
    seedTable(deepest);
    EXPECT_NE(scheduler.copyScheduledPowerEvents(), std::nullopt);
}

TEST_F(FileSchedulerTest, FifoOrLinkAtTheTablePathNeverBlocksAndIsKeptAside)
{
    std::filesystem::create_directories(table.parent_path());
    ASSERT_EQ(::mkfifo(table.c_str(), 0600), 0);
    // Each of these would wait for a writer forever if the FIFO were opened for reading.
    EXPECT_EQ(scheduler.copyScheduledPowerEvents(), std::nullopt);
    EXPECT_EQ(scheduler.rearmWakeAlarm(), SchedulerResult::done);
    EXPECT_EQ(cancel(kNow + 600), SchedulerResult::noSuchEvent);
    ASSERT_EQ(schedule(kNow + 600), SchedulerResult::done);
    // Still a FIFO under its new name: it was moved aside as it was, not read and copied.
    EXPECT_TRUE(std::filesystem::is_fifo(table.string() + ".unreadable-20251216T154640Z"));
    EXPECT_EQ(readTable(table), json::array({event(kNow + 600, "com.example.a", "wake")}));

    // A link is not followed to whatever it names.
    const auto elsewhere = folder.path() / "elsewhere.json";
    // A valid table with an event to come, so following the link would give a listing instead of
    // nullopt.
    writeFile(elsewhere, json::array({event(kNow + 900, "com.example.a", "wake")}).dump());
    std::filesystem::remove(table);
    std::filesystem::create_symlink(elsewhere, table);
    EXPECT_EQ(scheduler.copyScheduledPowerEvents(), std::nullopt);
}

TEST_F(FileSchedulerTest, FifoAtTheLockPathRefusesChangesWithoutBlocking)
{
    std::filesystem::create_directories(table.parent_path());
    // Opening a FIFO for one direction normally waits for the other end. Without its lock the
    // scheduler makes no change, so schedule, replace and cancel alike report tableUnusable.
    ASSERT_EQ(::mkfifo((table.string() + ".lock").c_str(), 0600), 0);
    EXPECT_EQ(schedule(kNow + 600), SchedulerResult::tableUnusable);
    EXPECT_EQ(scheduler.replacePowerEvents(dateFromEpochSeconds(kNow + 600), "com.example.a", "wake"),
              SchedulerResult::tableUnusable);
    EXPECT_EQ(cancel(kNow + 600), SchedulerResult::tableUnusable);
    EXPECT_FALSE(std::filesystem::exists(table));
}

TEST_F(FileSchedulerTest, ReplacementIsOneChangeThatLandsWholeOrNotAtAll)
{
    // None of these may be replaced: the first has another owner, the second another type, and the
    // third a time that is no number.
    const json others = json::array({event(kNow + 100, "com.example.b", "wake"), event(kNow + 200, "com.example.a", "sleep"),
                                     json {{"time", "later"}, {"scheduledby", "com.example.a"}, {"eventtype", "wake"}}});
    json seeded = others;
    seeded.push_back(event(kNow + 1800, "com.example.a", "wake"));
    seeded.push_back(event(kNow + 2400, "com.example.a", "wake"));
    seedTable(seeded.dump());
    auto replace = [&](double seconds) {
        return scheduler.replacePowerEvents(dateFromEpochSeconds(seconds), "com.example.a", "wake");
    };

    // Both wake events of com.example.a, at kNow + 1800 and kNow + 2400, give way to this one,
    // which goes to the end of the table.
    ASSERT_EQ(replace(kNow + 3000), SchedulerResult::done);
    json expected = others;
    expected.push_back(event(kNow + 3000, "com.example.a", "wake"));
    EXPECT_EQ(readTable(table), expected);
    // kNow + 100: the alarm follows the other owner's earlier event, not the replacement.
    EXPECT_EQ(readFile(rtc), "1765900100\n");

    // Refused for want of an RTC, and for a time that has passed: nothing moves.
    std::filesystem::remove(rtc);
    EXPECT_EQ(replace(kNow + 4000), SchedulerResult::noWakeAlarm);
    // The RTC is still missing here, so badEvent shows that the time is checked first.
    EXPECT_EQ(replace(kNow - 1), SchedulerResult::badEvent);
    EXPECT_EQ(readTable(table), expected);
}

TEST_F(FileSchedulerTest, FullTableRefusesOneMore)
{
    json events = json::array();
    // One second apart, so no two are the same event, and all still to come.
    for (std::size_t i = 0; i < FileScheduler::kMaxScheduledEvents; ++i)
        events.push_back(event(kNow + 1000 + static_cast<double>(i), "com.example.b", "wake"));
    seedTable(events.dump());
    EXPECT_EQ(schedule(kNow + 600), SchedulerResult::tableFull);
    EXPECT_EQ(readTable(table), events);
    // An event already there still counts as scheduled.
    EXPECT_EQ(schedule(kNow + 1000, "com.example.b"), SchedulerResult::done);
}

TEST_F(FileSchedulerTest, LeftoverTemporaryFilesGoWithTheNextChange)
{
    seedTable("[]");
    // This name ends in six characters, as mkstemp makes them, and is cleared away; "keep" has
    // four and stays.
    writeFile(table.parent_path() / ".events.json.Ab3dEf", "[{\"torn");
    writeFile(table.parent_path() / ".events.json.keep", "not ours");
    ASSERT_EQ(schedule(kNow + 600), SchedulerResult::done);
    EXPECT_EQ(namesInFolder(), (std::vector<std::string> {".events.json.keep", "events.json", "events.json.lock"}));
}

TEST_F(FileSchedulerTest, AlarmFollowsTheEarliestWakingEventOfAnyOwner)
{
    auto alarm = [&] {
        return readFile(rtc);
    };
    // The cast drops the fraction, as the alarm does: kNow + 900.9 is armed as kNow + 900, never
    // later than the event.
    auto second = [](double t) {
        return std::to_string(static_cast<long long>(t)) + "\n";
    };

    ASSERT_EQ(schedule(kNow + 900.9), SchedulerResult::done);
    EXPECT_EQ(alarm(), second(kNow + 900));
    // The earliest event so far, but "sleep" doesn't wake the machine, so the alarm stays where it
    // is.
    ASSERT_EQ(schedule(kNow + 100, "com.example.b", "sleep"), SchedulerResult::done);
    EXPECT_EQ(alarm(), second(kNow + 900));
    ASSERT_EQ(schedule(kNow + 500, "com.example.b", "poweron"), SchedulerResult::done);
    EXPECT_EQ(alarm(), second(kNow + 500));
    ASSERT_EQ(schedule(kNow + 400, "com.example.c", "wakepoweron"), SchedulerResult::done);
    EXPECT_EQ(alarm(), second(kNow + 400));
    ASSERT_EQ(cancel(kNow + 400, "com.example.c", "wakepoweron"), SchedulerResult::done);
    EXPECT_EQ(alarm(), second(kNow + 500));
    ASSERT_EQ(cancel(kNow + 500, "com.example.b", "poweron"), SchedulerResult::done);
    ASSERT_EQ(cancel(kNow + 900.9), SchedulerResult::done);
    // The sleep event is still in the table; with no waking event left, the alarm is disarmed.
    EXPECT_EQ(alarm(), "0\n");
}

TEST_F(FileSchedulerTest, RearmingSetsTheNextWakeOnceOneHasFired)
{
    ASSERT_EQ(schedule(kNow + 100), SchedulerResult::done);
    ASSERT_EQ(schedule(kNow + 200, "com.example.b"), SchedulerResult::done);
    const std::string table_before = readFile(table);
    clock.set(kNow + 150);
    EXPECT_EQ(scheduler.rearmWakeAlarm(), SchedulerResult::done);
    EXPECT_EQ(readFile(rtc), std::to_string(static_cast<long long>(kNow + 200)) + "\n");
    // Rearming only reads the table: the passed event stays in it until a later change.
    EXPECT_EQ(readFile(table), table_before);

    clock.set(kNow + 250);
    EXPECT_EQ(scheduler.rearmWakeAlarm(), SchedulerResult::done);
    EXPECT_EQ(readFile(rtc), "0\n");
    std::filesystem::remove(rtc);
    // A missing RTC is reported even though both events have passed and there is nothing to arm.
    EXPECT_EQ(scheduler.rearmWakeAlarm(), SchedulerResult::noWakeAlarm);
}

TEST_F(FileSchedulerTest, AlarmIsDisarmedBeforeItIsSet)
{
    // A FIFO shows every write the RTC gets, in order; the kernel refuses to move an armed alarm.
    // The test holds it open for reading and writing, so a write always finds a reader and the
    // reader never sees an end between two writes.
    std::filesystem::remove(rtc);
    ASSERT_EQ(::mkfifo(rtc.c_str(), 0600), 0);
    const int fifo = ::open(rtc.c_str(), O_RDWR);
    ASSERT_GE(fifo, 0);
    std::string received;
    // Collects until the "end" line. The test's own descriptor keeps a writer open, so read never
    // returns 0 and that line is what stops the loop.
    std::thread reader([&] {
        char buffer[256];
        ssize_t got;
        while (!received.ends_with("end\n") && (got = ::read(fifo, buffer, sizeof buffer)) > 0)
            received.append(buffer, static_cast<std::size_t>(got));
    });
    EXPECT_EQ(schedule(kNow + 600), SchedulerResult::done);
    EXPECT_EQ(cancel(kNow + 600), SchedulerResult::done);
    int fd = ::open(rtc.c_str(), O_WRONLY);
    EXPECT_EQ(::write(fd, "end\n", 4), 4);
    ::close(fd);
    // Joined before received is read, since the thread appends to it until then.
    reader.join();
    ::close(fifo);
    // Scheduling writes "0" and then the new time; the cancel leaves nothing to arm and writes
    // just "0".
    EXPECT_EQ(received, "0\n" + std::to_string(static_cast<long long>(kNow + 600)) + "\n0\nend\n");
}

TEST_F(FileSchedulerTest, WithoutRtcOnlyWakingEventsAreRefused)
{
    std::filesystem::remove(rtc);
    EXPECT_EQ(schedule(kNow + 600), SchedulerResult::noWakeAlarm);
    EXPECT_EQ(schedule(kNow + 600, "com.example.a", "poweron"), SchedulerResult::noWakeAlarm);
    EXPECT_FALSE(std::filesystem::exists(table));
    // A sleep event needs no alarm, so it can be scheduled and cancelled without an RTC.
    EXPECT_EQ(schedule(kNow + 600, "com.example.a", "sleep"), SchedulerResult::done);
    EXPECT_EQ(cancel(kNow + 600, "com.example.a", "sleep"), SchedulerResult::done);
    EXPECT_EQ(readTable(table), json::array());
}

TEST_F(FileSchedulerTest, FailedTableWriteLeavesTableAndAlarmAsTheyWere)
{
    ASSERT_EQ(schedule(kNow + 600), SchedulerResult::done);
    const std::string table_before = readFile(table);
    const std::string alarm_before = readFile(rtc);
    // Root writes anywhere, so the write is made to fail by a file size limit that lets the
    // short RTC values through but not the table; in a child, to keep the limit away from the
    // test process.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it doesn't run the fixture's destructors on files the
    // parent still needs or go on with the test run; its exit status carries the result.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // An RTC value is ten digits and a newline, 11 bytes, and fits in 12; a table with an
        // event doesn't. With SIGXFSZ ignored, the write over the limit fails with an error
        // instead of killing the child.
        rlimit limit {12, 12};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Earlier than the event already set, so a success would have moved the alarm to kNow +
        // 300.
        SchedulerResult result = schedule(kNow + 300);
        ::_exit(result == SchedulerResult::tableUnusable ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readFile(table), table_before);
    EXPECT_EQ(readFile(rtc), alarm_before);
    // The failed write leaves no temporary file behind either.
    EXPECT_EQ(namesInFolder(), (std::vector<std::string> {"events.json", "events.json.lock"}));
}

}  // namespace
}  // namespace vorn
