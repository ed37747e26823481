#include "share/session/UploadEstimate.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace vorn {

namespace {

// How far back the rate looks, and the least span it needs before it counts.
constexpr double kRateWindowSeconds = 5;
constexpr double kShortestRateSpanSeconds = 0.5;

double secondsOf(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

}  // namespace

std::optional<double> UploadRate::add(const TransferProgress& progress)
{
    double now = secondsOf(progress.elapsed);
    if (!recent_.empty() && now < recent_.back().first)
        recent_.clear();
    recent_.emplace_back(now, progress.sent);
    while (recent_.size() > 2 && now - recent_[1].first >= kRateWindowSeconds)
        recent_.pop_front();

    double span = now - recent_.front().first;
    if (span >= kShortestRateSpanSeconds)
        return static_cast<double>(progress.sent - recent_.front().second) / span;
    if (now > 0)
        return static_cast<double>(progress.sent) / now;
    return std::nullopt;
}

std::optional<double> secondsLeft(const TransferProgress& progress, std::optional<double> bytesPerSecond)
{
    if (!bytesPerSecond || !(*bytesPerSecond > 0))
        return std::nullopt;
    return static_cast<double>(std::max(progress.total - progress.sent, 0LL)) / *bytesPerSecond;
}

std::string byteText(long long bytes, const NumberText& numbers)
{
    static constexpr std::array units {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024)
        return std::to_string(std::max(bytes, 0LL)) + " B";
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // 1023.96 KiB would be written "1,024.0 KiB": go up a unit once the rounded value reaches 1024.
    while (unit + 1 < units.size() && std::round(value * 10) / 10 >= 1024) {
        value /= 1024;
        ++unit;
    }
    return numbers.decimal(value, 1) + " " + units[unit];
}

std::string durationText(double seconds)
{
    auto whole = static_cast<long long>(std::llround(seconds));
    long long hours = whole / 3600;
    long long minutes = whole / 60 % 60;
    long long rest = whole % 60;
    char text[32];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, rest);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", minutes, rest);
    return text;
}

}  // namespace vorn
