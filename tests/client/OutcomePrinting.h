#pragma once

#include "share/core/ShareOutcome.h"

#include <ostream>

namespace vorn {

// Lets a failed comparison show the outcome rather than its bytes.
inline void PrintTo(const ShareOutcome& outcome, std::ostream* out)
{
    *out << (outcome.success ? "success \"" : "failure \"") << outcome.message << '"';
}

}  // namespace vorn
