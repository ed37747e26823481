#include "share/session/ProgressView.h"

#include <algorithm>

namespace vorn {

bool ProgressThrottle::admit(const TransferProgress& progress)
{
    if (progress.elapsed < kProgressDelay)
        return false;
    // A later transfer starts its clock afresh.
    if (lastAdmitted_ && progress.elapsed < *lastAdmitted_)
        lastAdmitted_.reset();
    if (lastAdmitted_ && progress.elapsed - *lastAdmitted_ < interval_)
        return false;
    lastAdmitted_ = progress.elapsed;
    return true;
}

std::optional<int> percentSent(const TransferProgress& progress)
{
    if (progress.total <= 0)
        return std::nullopt;
    auto sent = std::clamp(progress.sent, 0LL, progress.total);
    // Exact in integers: no body comes near 2^63 / 100 bytes.
    return static_cast<int>(sent * 100 / progress.total);
}

}  // namespace vorn
