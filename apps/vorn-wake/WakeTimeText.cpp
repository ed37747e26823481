#include "apps/vorn-wake/WakeTimeText.h"

#include "apps/vorn-wake/WakeTexts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace vorn {

namespace {

// Reads exactly `digits` decimal digits.
std::optional<int> takeNumber(std::string_view& text, std::size_t digits)
{
    if (text.size() < digits)
        return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    text.remove_prefix(digits);
    return value;
}

bool take(std::string_view& text, char expected)
{
    if (text.empty() || text.front() != expected)
        return false;
    text.remove_prefix(1);
    return true;
}

std::optional<Date> parseRelative(std::string_view text, Date now)
{
    double seconds = 0;
    bool any = false;
    while (!text.empty()) {
        long long count = 0;
        std::size_t digits = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 9) {
            count = count * 10 + (text[digits] - '0');
            ++digits;
        }
        if (digits == 0 || digits == text.size())
            return std::nullopt;
        const char unit = text[digits];
        text.remove_prefix(digits + 1);
        switch (unit) {
        case 's':
            seconds += static_cast<double>(count);
            break;
        case 'm':
            seconds += static_cast<double>(count) * 60;
            break;
        case 'h':
            seconds += static_cast<double>(count) * 3600;
            break;
        case 'd':
            seconds += static_cast<double>(count) * 86400;
            break;
        default:
            return std::nullopt;
        }
        any = true;
    }
    if (!any)
        return std::nullopt;
    return now + std::chrono::duration<double>(seconds);
}

// Seconds east of UTC, or nothing for a malformed zone; `local` is set when there is none.
std::optional<long> parseZone(std::string_view text, bool& local)
{
    local = text.empty();
    if (local)
        return 0;
    if (text == "Z" || text == "z")
        return 0;
    const char sign = text.front();
    if (sign != '+' && sign != '-')
        return std::nullopt;
    text.remove_prefix(1);
    auto hours = takeNumber(text, 2);
    if (!hours)
        return std::nullopt;
    int minutes = 0;
    if (!text.empty()) {
        take(text, ':');
        auto parsed = takeNumber(text, 2);
        if (!parsed || !text.empty())
            return std::nullopt;
        minutes = *parsed;
    }
    if (*hours > 23 || minutes > 59)
        return std::nullopt;
    const long offset = *hours * 3600L + minutes * 60L;
    return sign == '+' ? offset : -offset;
}

std::optional<Date> parseCalendar(std::string_view text)
{
    std::tm fields {};
    auto year = takeNumber(text, 4);
    if (!year || !take(text, '-'))
        return std::nullopt;
    auto month = takeNumber(text, 2);
    if (!month || !take(text, '-'))
        return std::nullopt;
    auto day = takeNumber(text, 2);
    if (!day || !(take(text, 'T') || take(text, 't') || take(text, ' ')))
        return std::nullopt;
    auto hour = takeNumber(text, 2);
    if (!hour || !take(text, ':'))
        return std::nullopt;
    auto minute = takeNumber(text, 2);
    if (!minute)
        return std::nullopt;
    int second = 0;
    double fraction = 0;
    if (take(text, ':')) {
        auto parsed = takeNumber(text, 2);
        if (!parsed)
            return std::nullopt;
        second = *parsed;
        if (take(text, '.') || take(text, ',')) {
            double scale = 0.1;
            std::size_t digits = 0;
            while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
                fraction += (text.front() - '0') * scale;
                scale /= 10;
                text.remove_prefix(1);
                ++digits;
            }
            if (digits == 0)
                return std::nullopt;
        }
    }
    bool local = false;
    auto offset = parseZone(text, local);
    if (!offset)
        return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || second > 59)
        return std::nullopt;

    fields.tm_year = *year - 1900;
    fields.tm_mon = *month - 1;
    fields.tm_mday = *day;
    fields.tm_hour = *hour;
    fields.tm_min = *minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    std::tm normalized = fields;
    const std::time_t seconds = local ? std::mktime(&normalized) : timegm(&normalized) - *offset;
    // mktime and timegm roll 31 February over into March; a date that moved did not exist.
    // (A local time skipped by a clock change moves too, and is refused as well.)
    if (normalized.tm_mday != fields.tm_mday || normalized.tm_mon != fields.tm_mon
        || (local && (normalized.tm_hour != fields.tm_hour || normalized.tm_min != fields.tm_min)))
        return std::nullopt;
    return dateFromEpochSeconds(static_cast<double>(seconds) + fraction);
}

}  // namespace

std::optional<Date> parseWakeTime(std::string_view text, Date now)
{
    if (text.size() > 64)
        return std::nullopt;
    if (!text.empty() && text.front() == '+')
        return parseRelative(text.substr(1), now);
    return parseCalendar(text);
}

std::string formatLocalTime(Date time)
{
    const std::optional<std::int64_t> second = wholeSecondAtOrBefore(time);
    if (!second)
        return "?";
    const std::time_t seconds = static_cast<std::time_t>(*second);
    std::tm local {};
    if (!localtime_r(&seconds, &local))
        return "?";
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff;
    const long magnitude = offset < 0 ? -offset : offset;
    char zone[40];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
    return std::string(text) + zone;
}

std::string describeLead(Date time, Date now)
{
    const double lead = (time - now).count();
    if (!(lead >= 0))
        return wakeText("already past");
    // No lead between two dates is longer than their whole range; a longer one (from a time
    // outside it) is held to that before it becomes an integer.
    const long long total = std::llround(std::min(lead, kLatestDateSeconds - kEarliestDateSeconds));
    if (total < 60)
        return wakeText("in %s s", {std::to_string(total)});
    const long long minutes = (total + 30) / 60;
    if (minutes < 60)
        return wakeText("in %s min", {std::to_string(minutes)});
    const long long hours = minutes / 60;
    const long long rest = minutes % 60;
    if (!rest)
        return wakeText("in %s h", {std::to_string(hours)});
    return wakeText("in %s h %s min", {std::to_string(hours), std::to_string(rest)});
}

}  // namespace vorn
