// Many connections and processes on one table at once: the table must always parse, no owner
// may lose an event to another's change, and every call must be answered exactly once.
#include "platform/scheduler/FileScheduler.h"
#include "wakehelper/WakeService.h"

#include "tests/wake/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vorn {
namespace {

using nlohmann::json;
using test::event;
using test::readFile;
using test::readTable;
using test::SchedulerFiles;
using test::writeFile;
using namespace std::chrono_literals;

constexpr auto kRunTime = 3s;

struct Tally {
    std::atomic<int> wrongReplyCount {0};
    std::atomic<int> refusedSchedules {0};
    std::atomic<int> lostOrStrayEvents {0};
    std::atomic<int> unparsableTables {0};
    std::atomic<long> operations {0};

    bool clean() const
    {
        return wrongReplyCount == 0 && refusedSchedules == 0 && lostOrStrayEvents == 0 && unparsableTables == 0;
    }
};

// One connection of the host application: its own WakeService, calls in a loop.
class ConnectionWorker {
public:
    ConnectionWorker(std::shared_ptr<PowerEventScheduler> scheduler, unsigned seed)
        : service_(std::move(scheduler))
        , random_(seed)
    {
    }

    void step(Tally& tally)
    {
        int replies = 0;
        switch (random_() % 3) {
        case 0: {
            Date time = systemNow() + std::chrono::duration<double>(120 + static_cast<double>(random_() % 3600) + 0.25);
            service_.scheduleWakeAt(time, [&](bool ok, std::optional<std::string>) {
                ++replies;
                if (!ok)
                    ++tally.refusedSchedules;
            });
            break;
        }
        case 1:
            // Two connections may both try to remove the same wake; one of them is then told NO,
            // which is the answer the interleaving calls for.
            service_.cancelWake([&](bool) { ++replies; });
            break;
        default:
            service_.reportScheduledWake([&](std::optional<Date>) { ++replies; });
        }
        if (replies != 1)
            ++tally.wrongReplyCount;
        ++tally.operations;
    }

private:
    WakeService service_;
    std::mt19937 random_;
};

// Another program with events of its own: after each of its changes, the table must hold exactly
// the events it believes it has, whatever the others did meanwhile.
class OtherOwnerWorker {
public:
    OtherOwnerWorker(const std::filesystem::path& table, const std::filesystem::path& rtc, std::string owner, unsigned seed)
        : table_(table)
        , scheduler_(table, rtc)
        , owner_(std::move(owner))
        , random_(seed)
    {
    }

    void step(Tally& tally)
    {
        const double now = epochSeconds(systemNow());
        if (own_.size() < 3 || (own_.size() < 8 && random_() % 2 == 0)) {
            double time = std::floor(now) + 3600 + static_cast<double>(random_() % 100'000) + 0.5;
            if (scheduler_.schedulePowerEvent(dateFromEpochSeconds(time), owner_, "wake") != SchedulerResult::done)
                ++tally.refusedSchedules;
            own_.insert(time);
        } else {
            auto victim = std::next(own_.begin(), static_cast<long>(random_() % own_.size()));
            if (scheduler_.cancelScheduledPowerEvent(dateFromEpochSeconds(*victim), owner_, "wake") != SchedulerResult::done)
                ++tally.lostOrStrayEvents;
            own_.erase(victim);
        }
        if (listedTimes() != own_)
            ++tally.lostOrStrayEvents;
        if (!test::isWellFormedTable(readFile(table_)))
            ++tally.unparsableTables;
        ++tally.operations;
    }

private:
    std::set<double> listedTimes()
    {
        std::set<double> times;
        std::optional<PropertyValue> listing = scheduler_.copyScheduledPowerEvents();
        if (!listing)
            return {-1};
        for (const PropertyValue& entry : *listing->getIf<PropertyArray>()) {
            const auto& event = *entry.getIf<PropertyDictionary>();
            auto owner = event.find("scheduledby");
            if (owner != event.end() && owner->second.getIf<std::string>() && *owner->second.getIf<std::string>() == owner_)
                times.insert(epochSeconds(*event.at("time").getIf<Date>()));
        }
        return times;
    }

    std::filesystem::path table_;
    FileScheduler scheduler_;
    std::string owner_;
    std::mt19937 random_;
    std::set<double> own_;
};

TEST(SchedulerConcurrencyTest, ThreadsAndProcessesShareOneTable)
{
    SchedulerFiles files;
    const auto& table = files.table;
    const auto& rtc = files.rtc;
    const double now = std::floor(epochSeconds(systemNow()));
    const json pinned = json::array({
        event(now + 90'000, "com.example.pinned", "wake"),
        event(now + 80'000, WakeService::ownerIdentifier, "poweron"),
        json {{"time", "whenever"}, {"scheduledby", WakeService::ownerIdentifier}, {"eventtype", "wake"}},
    });
    writeFile(table, pinned.dump());
    const auto deadline = std::chrono::steady_clock::now() + kRunTime;

    // Processes first, while this one still has a single thread.
    std::vector<pid_t> children;
    for (unsigned p = 0; p < 2; ++p) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Tally tally;
            ConnectionWorker connection(std::make_shared<FileScheduler>(table, rtc), 100 + p);
            OtherOwnerWorker other(table, rtc, "com.example.process" + std::to_string(p), 200 + p);
            while (std::chrono::steady_clock::now() < deadline) {
                connection.step(tally);
                other.step(tally);
            }
            ::_exit(tally.clean() ? 0 : 1);
        }
        children.push_back(child);
    }

    // The connections of one process share one scheduler, as the helper's would.
    auto shared = std::make_shared<FileScheduler>(table, rtc);
    Tally tally;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            ConnectionWorker connection(shared, t);
            while (std::chrono::steady_clock::now() < deadline)
                connection.step(tally);
        });
        threads.emplace_back([&, t] {
            OtherOwnerWorker other(table, rtc, "com.example.thread" + std::to_string(t), 10 + t);
            while (std::chrono::steady_clock::now() < deadline)
                other.step(tally);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << child << " saw a fault";
    }

    EXPECT_EQ(tally.wrongReplyCount, 0);
    EXPECT_EQ(tally.refusedSchedules, 0);
    EXPECT_EQ(tally.lostOrStrayEvents, 0);
    EXPECT_EQ(tally.unparsableTables, 0);
    EXPECT_GT(tally.operations, 0);
    RecordProperty("operations_in_threads", static_cast<int>(tally.operations));

    const json final = readTable(table);
    ASSERT_TRUE(test::isWellFormedTable(final.dump()));
    for (const json& expected : pinned)
        EXPECT_NE(std::find(final.begin(), final.end(), expected), final.end()) << expected;
    // The last change set the alarm under the lock, so it matches the table as it was left.
    std::optional<double> earliest;
    for (const json& e : final) {
        if (e["time"].is_number() && (e["eventtype"] == "wake" || e["eventtype"] == "poweron"))
            earliest = std::min(earliest.value_or(e["time"].get<double>()), e["time"].get<double>());
    }
    ASSERT_TRUE(earliest);
    EXPECT_EQ(readFile(rtc), std::to_string(static_cast<long long>(std::floor(*earliest))) + "\n");

    WakeService service(std::make_shared<FileScheduler>(table, rtc));
    bool cancelled = false;
    service.cancelWake([&](bool ok) { cancelled = ok; });
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(service.ownWakeDates().empty());
}

}  // namespace
}  // namespace vorn
