#pragma once

#include "platform/i18n/NumberText.h"
#include "share/session/ProgressView.h"
#include "share/session/UploadEstimate.h"

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>

namespace vorn {

// A one-line meter on a terminal, redrawn in place at most ten times a second:
//   42%  10.5 MiB / 25.0 MiB  1.2 MiB/s  ETA 0:12
// Only for a standard error that is a terminal: the line is rewritten with a carriage return
// and erased (ESC [K) before anything else is printed. A line that wrapped would scroll the
// terminal at every redraw, so the line fits the terminal's width, read from `terminal` (the
// descriptor `err` writes to) at the start and again at the first redraw after the terminal
// was resized (SIGWINCH). Without a terminal to ask, the line is drawn whole.
class TerminalMeter final : public ProgressView {
public:
    explicit TerminalMeter(std::ostream& err, int terminal = -1);
    ~TerminalMeter() override;
    TerminalMeter(const TerminalMeter&) = delete;
    TerminalMeter& operator=(const TerminalMeter&) = delete;

    std::chrono::milliseconds interval() const override { return std::chrono::milliseconds(100); }
    void show(const TransferProgress& progress) override;
    void clear() override;

private:
    std::ostream& err_;
    const int terminal_;
    // The terminal's width in columns; nothing when it is not known.
    std::optional<std::size_t> columns_;
    NumberText numbers_;
    UploadRate rate_;
    bool drawn_ = false;
};

// The meter's line for `progress`, with the rate in bytes a second when one is known. Given the
// terminal's width, the line leaves its last column free (a terminal may wrap a line that
// fills it) and drops what does not fit: the time left first, then the rate, then the sizes;
// the percentage alone is cut to the width.
std::string meterLine(const TransferProgress& progress, std::optional<double> bytesPerSecond, const NumberText& numbers,
                      std::optional<std::size_t> columns = std::nullopt);

// The width of a terminal in columns, as the kernel holds it; nothing for a descriptor that is
// no terminal, or a terminal whose size nobody set (0 columns).
std::optional<std::size_t> terminalColumns(int fd);

}  // namespace vorn
