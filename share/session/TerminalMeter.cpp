#include "share/session/TerminalMeter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace vorn {

namespace {

// How far back the rate looks, and the least span it needs before it counts.
constexpr double kRateWindowSeconds = 5;
constexpr double kShortestRateSpanSeconds = 0.5;

// "0:07", "12:34", "1:02:03".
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

double secondsOf(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

}  // namespace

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

std::string meterLine(const TransferProgress& progress, std::optional<double> bytesPerSecond, const NumberText& numbers)
{
    auto percent = percentSent(progress);
    std::string line = percent ? numbers.percent(*percent) : std::string("--");
    line += "  " + byteText(progress.sent, numbers) + " / " + byteText(progress.total, numbers);
    if (!bytesPerSecond || !(*bytesPerSecond > 0))
        return line + "  ETA --:--";
    line += "  " + byteText(static_cast<long long>(*bytesPerSecond), numbers) + "/s";
    auto left = static_cast<double>(std::max(progress.total - progress.sent, 0LL)) / *bytesPerSecond;
    return line + "  ETA " + durationText(left);
}

TerminalMeter::TerminalMeter(std::ostream& err)
    : err_(err)
{
}

void TerminalMeter::show(const TransferProgress& progress)
{
    double now = secondsOf(progress.elapsed);
    // A later transfer starts over.
    if (!recent_.empty() && now < recent_.back().first)
        recent_.clear();
    recent_.emplace_back(now, progress.sent);
    while (recent_.size() > 2 && now - recent_[1].first >= kRateWindowSeconds)
        recent_.pop_front();

    std::optional<double> rate;
    double span = now - recent_.front().first;
    if (span >= kShortestRateSpanSeconds)
        rate = static_cast<double>(progress.sent - recent_.front().second) / span;
    else if (now > 0)
        rate = static_cast<double>(progress.sent) / now;

    err_ << '\r' << meterLine(progress, rate, numbers_) << "\x1b[K" << std::flush;
    drawn_ = true;
}

void TerminalMeter::clear()
{
    if (!drawn_)
        return;
    err_ << "\r\x1b[K" << std::flush;
    drawn_ = false;
}

}  // namespace vorn
