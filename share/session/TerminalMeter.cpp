#include "share/session/TerminalMeter.h"

namespace vorn {

std::string meterLine(const TransferProgress& progress, std::optional<double> bytesPerSecond, const NumberText& numbers)
{
    auto percent = percentSent(progress);
    std::string line = percent ? numbers.percent(*percent) : std::string("--");
    line += "  " + byteText(progress.sent, numbers) + " / " + byteText(progress.total, numbers);
    auto left = secondsLeft(progress, bytesPerSecond);
    if (!left)
        return line + "  ETA --:--";
    line += "  " + byteText(static_cast<long long>(*bytesPerSecond), numbers) + "/s";
    return line + "  ETA " + durationText(*left);
}

TerminalMeter::TerminalMeter(std::ostream& err)
    : err_(err)
{
}

void TerminalMeter::show(const TransferProgress& progress)
{
    auto rate = rate_.add(progress);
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
