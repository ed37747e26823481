#pragma once

#include "platform/http/HttpTransfer.h"

#include <chrono>
#include <optional>

namespace vorn {

// Shows how far a long upload has come, next to the sheet: its status line in a window, a
// meter on a terminal. Every call comes on the main thread.
class ProgressView {
public:
    virtual ~ProgressView() = default;

    // The shortest time between two updates the view wants.
    virtual std::chrono::milliseconds interval() const = 0;
    virtual void show(const TransferProgress& progress) = 0;
    // The upload is over: whatever the view drew goes before the outcome is shown.
    virtual void clear() = 0;
};

// An upload shows its progress only once it has run this long, so short shares never do.
inline constexpr std::chrono::seconds kProgressDelay {1};

// Which of the transfer's reports reach the view: none in an upload's first second, and then
// at most one per interval, counted on the transfer's own clock. Used on the transferring
// thread only.
class ProgressThrottle {
public:
    explicit ProgressThrottle(std::chrono::milliseconds interval)
        : interval_(interval)
    {
    }

    bool admit(const TransferProgress& progress);

private:
    std::chrono::milliseconds interval_;
    std::optional<std::chrono::steady_clock::duration> lastAdmitted_;
};

// The whole percentage of the body that has gone out, never more than 100 and never rounded
// up to it; nothing when the total is unknown.
std::optional<int> percentSent(const TransferProgress& progress);

}  // namespace vorn
