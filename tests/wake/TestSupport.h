#pragma once

#include "platform/scheduler/Date.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vorn::test {

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorn-wake-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        path_ = pattern;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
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

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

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
