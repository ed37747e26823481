#pragma once

#include "platform/scheduler/PowerEventScheduler.h"

#include <memory>

namespace vorn {

class Connection;
class Listener;

// Gives every connection that reaches it a WakeService of its own. It makes no test of its
// own: who may call is decided by the listener's requirement alone.
class ListenerDelegate {
public:
    explicit ListenerDelegate(std::shared_ptr<PowerEventScheduler> scheduler)
        : scheduler_(std::move(scheduler))
    {
    }

    bool startServing(Listener& listener, Connection& connection);

private:
    // The services' common way to the scheduler; the scheduler is safe to share.
    std::shared_ptr<PowerEventScheduler> scheduler_;
};

}  // namespace vorn
