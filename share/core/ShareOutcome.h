#pragma once

#include <string>

namespace vorn {

// The result of one share: the text to show, already looked up, and whether it succeeded.
struct ShareOutcome {
    std::string message;
    bool success = false;

    static ShareOutcome succeeded(std::string message) { return {std::move(message), true}; }
    static ShareOutcome failed(std::string message) { return {std::move(message), false}; }
    bool operator==(const ShareOutcome&) const = default;
};

}  // namespace vorn
