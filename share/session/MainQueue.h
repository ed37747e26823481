#pragma once

#include <chrono>
#include <functional>

namespace vorn {

// Work for the main thread, run in later turns of its loop in the order submitted.
// Both calls may be made from any thread.
class MainQueue {
public:
    using Work = std::function<void()>;

    virtual ~MainQueue() = default;

    virtual void async(Work work) = 0;
    // Runs `work` once `delay` has passed, counted from this call.
    virtual void asyncAfter(std::chrono::milliseconds delay, Work work) = 0;
};

}  // namespace vorn
