#include "share/session/TerminalMeter.h"

#include "share/core/GraphemeCut.h"

#include <algorithm>
#include <csignal>
#include <cstdint>

#include <sys/ioctl.h>

namespace vorn {

namespace {

// Set when the terminal was resized; the meter reads the new width at its next redraw.
volatile std::sig_atomic_t resized = 0;

void noteResize(int)
{
    resized = 1;
}

// Columns a text takes: one a character, which is true of everything the meter writes
// (digits, units, the locale's separators and its narrow no-break space).
std::size_t columnsOf(const std::string& text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string meterLine(const TransferProgress& progress, std::optional<double> bytesPerSecond, const NumberText& numbers,
                      std::optional<std::size_t> columns)
{
    auto percent = percentSent(progress);
    auto left = secondsLeft(progress, bytesPerSecond);
    // The fields in the order they are dropped from the end.
    std::string fields[] = {
        percent ? numbers.percent(*percent) : std::string("--"),
        "  " + byteText(progress.sent, numbers) + " / " + byteText(progress.total, numbers),
        left ? "  " + byteText(static_cast<long long>(*bytesPerSecond), numbers) + "/s" : std::string(),
        left ? "  ETA " + durationText(*left) : std::string("  ETA --:--"),
    };

    const std::size_t room = columns ? std::max<std::size_t>(*columns, 1) - 1 : SIZE_MAX;
    std::size_t kept = std::size(fields);
    auto width = [&] {
        std::size_t sum = 0;
        for (std::size_t i = 0; i < kept; ++i)
            sum += columnsOf(fields[i]);
        return sum;
    };
    while (kept > 1 && width() > room)
        --kept;
    std::string line;
    for (std::size_t i = 0; i < kept; ++i)
        line += fields[i];
    return width() > room ? std::string(firstGraphemeClusters(line, room)) : line;
}

std::optional<std::size_t> terminalColumns(int fd)
{
    winsize size {};
    if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return std::nullopt;
    return size.ws_col;
}

TerminalMeter::TerminalMeter(std::ostream& err, int terminal)
    : err_(err)
    , terminal_(terminal)
{
    if (terminal_ < 0)
        return;
    struct sigaction action { };
    action.sa_handler = noteResize;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGWINCH, &action, nullptr);
    resized = 0;
    columns_ = terminalColumns(terminal_);
}

TerminalMeter::~TerminalMeter()
{
    // The default disposition ignores the signal; nothing else in the program wants it.
    if (terminal_ >= 0)
        ::signal(SIGWINCH, SIG_DFL);
}

void TerminalMeter::show(const TransferProgress& progress)
{
    auto rate = rate_.add(progress);
    if (resized) {
        resized = 0;
        columns_ = terminalColumns(terminal_);
    }
    err_ << '\r' << meterLine(progress, rate, numbers_, columns_) << "\x1b[K" << std::flush;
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
