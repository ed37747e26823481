#include "platform/scheduler/FileScheduler.h"

#include "platform/posix/FileDescriptor.h"
#include "platform/posix/Io.h"
#include "platform/posix/ReplacementFile.h"
#include "platform/scheduler/PowerEventTable.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vorn {

namespace {

using nlohmann::json;

std::filesystem::path lockPath(const std::filesystem::path& table)
{
    std::filesystem::path lock = table;
    lock += ".lock";
    return lock;
}

std::string temporaryPrefix(const std::filesystem::path& table)
{
    std::string prefix = table.filename().string();
    prefix.insert(prefix.begin(), '.');
    prefix.push_back('.');
    return prefix;
}

// Opens `path` without waiting on a FIFO or a device and without following a symbolic link;
// anything but a regular file is closed again and counts as not openable (EINVAL).
FileDescriptor openRegularFile(const std::filesystem::path& path, int flags, mode_t mode = 0)
{
    FileDescriptor fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
    if (!fd.valid())
        return fd;
    struct stat status { };
    if (::fstat(fd.get(), &status) != 0)
        return FileDescriptor();
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return FileDescriptor();
    }
    return fd;
}

FileDescriptor lockTable(const std::filesystem::path& table, int operation)
{
    FileDescriptor lock = openRegularFile(lockPath(table), O_RDWR | O_CREAT, 0600);
    if (!lock.valid())
        return lock;
    while (::flock(lock.get(), operation) != 0) {
        if (errno != EINTR)
            return FileDescriptor();
    }
    return lock;
}

enum class TableState { Readable, Unreadable, Failed };

struct LoadedTable {
    TableState state = TableState::Failed;
    json events = json::array();
};

LoadedTable loadTable(const std::filesystem::path& path)
{
    FileDescriptor fd = openRegularFile(path, O_RDONLY);
    if (!fd.valid()) {
        if (errno == ENOENT)
            return {TableState::Readable, json::array()};
        // A FIFO, a device, a folder or a link where the table belongs holds no table; it is kept
        // aside like any other unreadable one.
        if (errno == EINVAL || errno == ELOOP || errno == EISDIR)
            return {TableState::Unreadable, json::array()};
        return {};
    }
    std::optional<std::string> read = readToEnd(fd.get(), FileScheduler::kMaxTableBytes);
    if (!read && errno == EFBIG)
        return {TableState::Unreadable, json::array()};
    if (!read)
        return {};
    std::optional<json> events = parsePowerEventTable(*read);
    if (!events)
        return {TableState::Unreadable, json::array()};
    return {TableState::Readable, std::move(*events)};
}

// Events without a numeric time never pass: they are someone's data, kept as they are.
bool hasPassed(const json& event, double now)
{
    auto time = event.find(kPowerEventTimeKey);
    return time != event.end() && time->is_number() && time->get<double>() < now;
}

json pendingEvents(const json& events, double now)
{
    json pending = json::array();
    for (const json& event : events) {
        if (!hasPassed(event, now))
            pending.push_back(event);
    }
    return pending;
}

bool textEquals(const json& event, const char* key, const std::string& expected)
{
    auto value = event.find(key);
    return value != event.end() && value->is_string() && value->get_ref<const std::string&>() == expected;
}

bool matches(const json& event, double time, const std::string& owner, const std::string& type)
{
    auto value = event.find(kPowerEventTimeKey);
    return value != event.end() && value->is_number() && value->get<double>() == time
        && textEquals(event, kPowerEventScheduledByKey, owner) && textEquals(event, kPowerEventTypeKey, type);
}

// An event of `owner` and `type` with a time: what a replacement removes. An entry without a
// numeric time is not an event anyone scheduled through us, and stays.
bool isEventOf(const json& event, const std::string& owner, const std::string& type)
{
    auto time = event.find(kPowerEventTimeKey);
    return time != event.end() && time->is_number() && textEquals(event, kPowerEventScheduledByKey, owner)
        && textEquals(event, kPowerEventTypeKey, type);
}

bool isWakingType(std::string_view type)
{
    return type == "wake" || type == "poweron" || type == "wakepoweron";
}

std::optional<Date> earliestWake(const json& events)
{
    std::optional<double> earliest;
    for (const json& event : events) {
        auto type = event.find(kPowerEventTypeKey);
        auto time = event.find(kPowerEventTimeKey);
        if (type == event.end() || !type->is_string() || !isWakingType(type->get_ref<const std::string&>()))
            continue;
        if (time == event.end() || !time->is_number())
            continue;
        double seconds = time->get<double>();
        if (!earliest || seconds < *earliest)
            earliest = seconds;
    }
    if (!earliest)
        return std::nullopt;
    return dateFromEpochSeconds(*earliest);
}

bool isAcceptableText(const std::string& text)
{
    if (text.empty() || text.size() > FileScheduler::kMaxTextBytes)
        return false;
    try {
        (void)json(text).dump();
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

std::filesystem::path folderOf(const std::filesystem::path& table)
{
    std::filesystem::path folder = table.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// A writer killed between creating its temporary file and renaming it leaves the file behind.
// Only the holder of the exclusive lock writes one, so any found under the lock is such a
// leftover.
void removeLeftoverTemporaryFiles(const std::filesystem::path& table)
{
    const std::string prefix = temporaryPrefix(table);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folderOf(table), error)) {
        if (isReplacementName(entry.path().filename().string(), prefix))
            ::unlink(entry.path().c_str());
    }
}

// Keeps an unreadable table under a new name beside it. A hard link, so that the table's own
// name never goes missing, even for a moment.
bool keepUnreadableTable(const std::filesystem::path& table, Date now)
{
    // A clock outside the range of dates (which no real one is) names it as of the epoch.
    const std::time_t seconds = static_cast<std::time_t>(wholeSecondAtOrBefore(now).value_or(0));
    std::tm utc {};
    ::gmtime_r(&seconds, &utc);
    std::array<char, 32> stamp {};
    std::strftime(stamp.data(), stamp.size(), "%Y%m%dT%H%M%SZ", &utc);
    std::string base = table.string() + ".unreadable-" + stamp.data();
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        if (::link(table.c_str(), name.c_str()) == 0)
            return syncFolder(folderOf(table));
        if (errno == ENOENT)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool writeTable(const std::filesystem::path& table, const json& events)
{
    return replaceFile(table, events.dump(2) + "\n", 0644, temporaryPrefix(table));
}

PropertyValue toProperty(const json& value);

PropertyValue toEvent(const json& event)
{
    PropertyDictionary dictionary;
    for (const auto& [key, value] : event.items()) {
        if (key == kPowerEventTimeKey && value.is_number())
            dictionary.emplace(key, PropertyValue {dateFromEpochSeconds(value.get<double>())});
        else
            dictionary.emplace(key, toProperty(value));
    }
    return PropertyValue {std::move(dictionary)};
}

PropertyValue toProperty(const json& value)
{
    switch (value.type()) {
    case json::value_t::boolean:
        return PropertyValue {value.get<bool>()};
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        return PropertyValue {value.get<double>()};
    case json::value_t::string:
        return PropertyValue {value.get<std::string>()};
    case json::value_t::array: {
        PropertyArray array;
        for (const json& element : value)
            array.push_back(toProperty(element));
        return PropertyValue {std::move(array)};
    }
    case json::value_t::object: {
        PropertyDictionary dictionary;
        for (const auto& [key, element] : value.items())
            dictionary.emplace(key, toProperty(element));
        return PropertyValue {std::move(dictionary)};
    }
    default:
        return PropertyValue {};
    }
}

}  // namespace

FileScheduler::FileScheduler(std::filesystem::path table, std::filesystem::path wakeAlarm, Clock clock)
    : table_(std::move(table))
    , alarm_(std::move(wakeAlarm))
    , clock_(std::move(clock))
{
}

SchedulerResult FileScheduler::schedulePowerEvent(Date time, const std::string& owner, const std::string& type)
{
    return addPowerEvent(time, owner, type, false);
}

SchedulerResult FileScheduler::replacePowerEvents(Date time, const std::string& owner, const std::string& type)
{
    return addPowerEvent(time, owner, type, true);
}

SchedulerResult FileScheduler::addPowerEvent(Date time, const std::string& owner, const std::string& type, bool replacing)
{
    try {
        const double seconds = epochSeconds(time);
        const Date now = clock_();
        if (!isWithinDateRange(time) || !(time > now) || !isAcceptableText(owner) || !isAcceptableText(type))
            return SchedulerResult::badEvent;

        std::error_code error;
        std::filesystem::create_directories(folderOf(table_), error);
        FileDescriptor lock = lockTable(table_, LOCK_EX);
        if (!lock.valid())
            return SchedulerResult::tableUnusable;
        LoadedTable loaded = loadTable(table_);
        if (loaded.state == TableState::Failed)
            return SchedulerResult::tableUnusable;
        removeLeftoverTemporaryFiles(table_);

        const json before = pendingEvents(loaded.events, epochSeconds(now));
        json after = json::array();
        bool present = false;
        for (const json& event : before) {
            if (replacing && isEventOf(event, owner, type))
                continue;
            present = present || matches(event, seconds, owner, type);
            after.push_back(event);
        }
        if (!present) {
            if (after.size() >= kMaxScheduledEvents)
                return SchedulerResult::tableFull;
            after.push_back(json {{kPowerEventTimeKey, seconds}, {kPowerEventScheduledByKey, owner}, {kPowerEventTypeKey, type}});
        }

        // The alarm goes first: a wake the RTC cannot take is not added at all. Setting it
        // disarms it first, so whatever fails later puts back the alarm of the table as it was.
        const bool waking = isWakingType(type);
        SchedulerResult armed = alarm_.set(earliestWake(after));
        if (waking && armed != SchedulerResult::done) {
            alarm_.set(earliestWake(before));
            return armed;
        }
        if (loaded.state == TableState::Unreadable && !keepUnreadableTable(table_, now)) {
            alarm_.set(earliestWake(before));
            return SchedulerResult::tableUnusable;
        }
        if (!writeTable(table_, after)) {
            alarm_.set(earliestWake(before));
            return SchedulerResult::tableUnusable;
        }
        return SchedulerResult::done;
    } catch (...) {
        return SchedulerResult::internalError;
    }
}

SchedulerResult FileScheduler::cancelScheduledPowerEvent(Date time, const std::string& owner, const std::string& type)
{
    try {
        const double seconds = epochSeconds(time);
        if (!isWithinDateRange(time) || !isAcceptableText(owner) || !isAcceptableText(type))
            return SchedulerResult::badEvent;

        FileDescriptor lock = lockTable(table_, LOCK_EX);
        if (!lock.valid()) {
            std::error_code error;
            return std::filesystem::exists(folderOf(table_), error) ? SchedulerResult::tableUnusable
                                                                    : SchedulerResult::noSuchEvent;
        }
        LoadedTable loaded = loadTable(table_);
        if (loaded.state == TableState::Failed)
            return SchedulerResult::tableUnusable;
        if (loaded.state == TableState::Unreadable)
            return SchedulerResult::noSuchEvent;
        removeLeftoverTemporaryFiles(table_);

        json events = pendingEvents(loaded.events, epochSeconds(clock_()));
        auto found = events.begin();
        while (found != events.end() && !matches(*found, seconds, owner, type))
            ++found;
        if (found == events.end())
            return SchedulerResult::noSuchEvent;
        events.erase(found);
        if (!writeTable(table_, events))
            return SchedulerResult::tableUnusable;
        // The event is gone whatever the RTC says; at worst the machine wakes once for nothing.
        alarm_.set(earliestWake(events));
        return SchedulerResult::done;
    } catch (...) {
        return SchedulerResult::internalError;
    }
}

SchedulerResult FileScheduler::rearmWakeAlarm()
{
    try {
        FileDescriptor lock = lockTable(table_, LOCK_SH);
        LoadedTable loaded = loadTable(table_);
        if (loaded.state == TableState::Failed)
            return SchedulerResult::tableUnusable;
        return alarm_.set(earliestWake(pendingEvents(loaded.events, epochSeconds(clock_()))));
    } catch (...) {
        return SchedulerResult::internalError;
    }
}

std::optional<PropertyValue> FileScheduler::copyScheduledPowerEvents()
{
    try {
        // The shared lock makes a listing wait for a change in progress. The atomic replace alone
        // already keeps it from seeing a torn table, so a lock that cannot be had (the folder is
        // not there yet) is no reason to give nothing.
        FileDescriptor lock = lockTable(table_, LOCK_SH);
        LoadedTable loaded = loadTable(table_);
        if (loaded.state != TableState::Readable)
            return std::nullopt;
        PropertyArray events;
        for (const json& event : pendingEvents(loaded.events, epochSeconds(clock_())))
            events.push_back(toEvent(event));
        return PropertyValue {std::move(events)};
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace vorn
