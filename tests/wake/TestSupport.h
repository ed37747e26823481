#pragma once

#include "platform/scheduler/Date.h"
#include "tests/support/TemporaryFolder.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

namespace vorn::test {

// A scheduler's files in a folder of their own: the table at `tableInFolder` (not there
// yet), and an empty file standing in for the RTC's wake alarm.
struct SchedulerFiles {
    explicit SchedulerFiles(const std::filesystem::path& tableInFolder = "events.json")
        : table(folder.path() / tableInFolder)
        , rtc(folder.path() / "wakealarm")
    {
        writeFile(rtc, "");
    }
    // Writes `text` as the table, making its folder first.
    void seedTable(const std::string& text) const
    {
        std::filesystem::create_directories(table.parent_path());
        writeFile(table, text);
    }

    TemporaryFolder folder;
    std::filesystem::path table;
    std::filesystem::path rtc;
};

// A clock that stands still until a test moves it.
class ManualClock {
public:
    explicit ManualClock(double now)
        : now_(std::make_shared<double>(now))
    {
    }
    Clock clock() const
    {
        return [now = now_] {
            return dateFromEpochSeconds(*now);
        };
    }
    double now() const { return *now_; }
    void set(double now) { *now_ = now; }

private:
    std::shared_ptr<double> now_;
};

inline nlohmann::json event(double time, const std::string& owner, const std::string& type)
{
    return {{"time", time}, {"scheduledby", owner}, {"eventtype", type}};
}

// The table as it lies on disk; a parse error is the test's failure, not an exception.
inline nlohmann::json readTable(const std::filesystem::path& path)
{
    return nlohmann::json::parse(readFile(path), nullptr, false);
}

// True when `text` is what a table must always be: a JSON list of objects.
inline bool isWellFormedTable(const std::string& text)
{
    nlohmann::json table = nlohmann::json::parse(text, nullptr, false);
    if (table.is_discarded() || !table.is_array())
        return false;
    for (const auto& entry : table) {
        if (!entry.is_object())
            return false;
    }
    return true;
}

}  // namespace vorn::test
