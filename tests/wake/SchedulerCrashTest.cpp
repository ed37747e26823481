// A writer killed at any moment must leave the old table or the new one, never a torn file,
// and must not leave the table locked.
#include "platform/scheduler/FileScheduler.h"

#include "tests/wake/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vorn {
namespace {

using nlohmann::json;
using test::event;
using test::readFile;
using test::SchedulerFiles;
using test::writeFile;

constexpr int kKills = 120;
constexpr int kSeededEvents = 300;
// Schedules and cancels one event over and over, a byte down `progress` after each change.
[[noreturn]] void writeForever(const std::filesystem::path& table, const std::filesystem::path& rtc, const std::string& writer,
                               int progress)
{
    FileScheduler scheduler(table, rtc);
    for (long i = 0;; ++i) {
        Date time = systemNow() + std::chrono::duration<double>(3600 + static_cast<double>(i % 1000) + 0.5);
        if (scheduler.schedulePowerEvent(time, writer, "wake") == SchedulerResult::done)
            (void)!::write(progress, "s", 1);
        if (scheduler.cancelScheduledPowerEvent(time, writer, "wake") == SchedulerResult::done)
            (void)!::write(progress, "c", 1);
    }
}

TEST(SchedulerCrashTest, KilledWriterLeavesOldOrNewTable)
{
    SchedulerFiles files;
    const auto& table = files.table;
    const auto& rtc = files.rtc;
    const double now = std::floor(epochSeconds(systemNow()));
    json seeded = json::array();
    for (int i = 0; i < kSeededEvents; ++i)
        seeded.push_back(event(now + 90'000 + i, "com.example.seeded", i % 2 ? "wake" : "poweron"));
    writeFile(table, seeded.dump(2));

    // Kills land anywhere from before the first change to a few changes in, however fast the
    // disk syncs.
    const auto started = std::chrono::steady_clock::now();
    {
        FileScheduler scheduler(table, rtc);
        Date time = systemNow() + std::chrono::duration<double>(3600);
        ASSERT_EQ(scheduler.schedulePowerEvent(time, "com.example.probe", "wake"), SchedulerResult::done);
        ASSERT_EQ(scheduler.cancelScheduledPowerEvent(time, "com.example.probe", "wake"), SchedulerResult::done);
    }
    const auto pair = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    RecordProperty("probe_schedule_and_cancel_us", static_cast<int>(pair.count()));
    std::mt19937 random(std::random_device {}());
    std::uniform_int_distribution<long> delayMicroseconds(0, 2 * pair.count() + 500);
    long changes = 0;
    int killedMidWrite = 0;
    // What each killed writer left behind: its one event, or nothing. Later writers must not
    // lose it.
    std::map<std::string, int> leftBehind;
    for (int kill = 0; kill < kKills; ++kill) {
        const std::string writer = "com.example.writer" + std::to_string(kill);
        int progress[2];
        ASSERT_EQ(::pipe2(progress, O_CLOEXEC | O_NONBLOCK), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(progress[0]);
            writeForever(table, rtc, writer, progress[1]);
        }
        ::close(progress[1]);
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(progress[0], buffer, sizeof buffer)) > 0)
            changes += got;
        ::close(progress[0]);

        const json after = json::parse(readFile(table), nullptr, false);
        ASSERT_TRUE(test::isWellFormedTable(after.dump())) << "torn table after kill " << kill << ":\n" << readFile(table);
        std::map<std::string, int> owners;
        for (const json& e : after)
            ++owners[e["scheduledby"].get<std::string>()];
        ASSERT_EQ(owners["com.example.seeded"], kSeededEvents) << "after kill " << kill;
        ASSERT_LE(owners[writer], 1) << "after kill " << kill;
        for (const auto& [earlier, count] : leftBehind)
            ASSERT_EQ(owners[earlier], count) << earlier << " after kill " << kill;
        leftBehind[writer] = owners[writer];
        for (const auto& entry : std::filesystem::directory_iterator(files.folder.path()))
            killedMidWrite += entry.path().filename().string().starts_with(".events.json.");
    }
    int withWriterEvent = 0;
    for (const auto& [writer, count] : leftBehind)
        withWriterEvent += count;
    RecordProperty("changes_before_kills", static_cast<int>(changes));
    RecordProperty("kills_between_schedule_and_cancel", withWriterEvent);
    RecordProperty("kills_leaving_a_temporary_file", killedMidWrite);
    EXPECT_GT(changes + withWriterEvent + killedMidWrite, 0) << "no writer ever got to write";

    // The lock died with its holder, and what the dead left half-written goes with the next change.
    FileScheduler scheduler(table, rtc);
    ASSERT_EQ(scheduler.schedulePowerEvent(systemNow() + std::chrono::duration<double>(600), "com.example.after", "wake"),
              SchedulerResult::done);
    for (const auto& entry : std::filesystem::directory_iterator(files.folder.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "events.json" || name == "events.json.lock" || name == "wakealarm") << name;
    }
}

}  // namespace
}  // namespace vorn
