#pragma once

#include "platform/i18n/NumberText.h"
#include "share/session/ProgressView.h"
#include "share/session/UploadEstimate.h"

#include <optional>
#include <ostream>
#include <string>

namespace vorn {

// A one-line meter on a terminal, redrawn in place at most ten times a second:
//   42%  10.5 MiB / 25.0 MiB  1.2 MiB/s  ETA 0:12
// Only for a standard error that is a terminal: the line is rewritten with a carriage return
// and erased (ESC [K) before anything else is printed.
class TerminalMeter final : public ProgressView {
public:
    explicit TerminalMeter(std::ostream& err);

    std::chrono::milliseconds interval() const override { return std::chrono::milliseconds(100); }
    void show(const TransferProgress& progress) override;
    void clear() override;

private:
    std::ostream& err_;
    NumberText numbers_;
    UploadRate rate_;
    bool drawn_ = false;
};

// The meter's line for `progress`, with the rate in bytes a second when one is known.
std::string meterLine(const TransferProgress& progress, std::optional<double> bytesPerSecond, const NumberText& numbers);

}  // namespace vorn
