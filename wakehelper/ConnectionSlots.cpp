/*
 * Keeps two counts under one mutex, open connections and served ones per user; Open and serve
 * raise them, the destructors lower them, and both kinds of waiter share one condition variable.
 */
#include "wakehelper/ConnectionSlots.h"

namespace vorn {

ConnectionSlots::Open::Open(std::shared_ptr<ConnectionSlots> slots)
    : slots_(std::move(slots))
{
    slots_->opened();
}

ConnectionSlots::Open::~Open()
{
    slots_->closed();
}

ConnectionSlots::Served::~Served()
{
    if (slots_)
        slots_->release(user_);
}

void ConnectionSlots::opened()
{
    std::lock_guard lock(mutex_);
    ++open_;
}

void ConnectionSlots::closed()
{
    {
        std::lock_guard lock(mutex_);
        --open_;
    }
    // Wakes all, because the listener and the connections wait here on different conditions and a
    // single wake-up could reach one that still cannot go on.
    changed_.notify_all();
}

void ConnectionSlots::release(uid_t user)
{
    {
        std::lock_guard lock(mutex_);
        auto entry = served_.find(user);
        if (entry != served_.end() && --entry->second == 0)
            served_.erase(entry);
    }
    changed_.notify_all();
}

void ConnectionSlots::waitForRoom()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_ < kMaxOpen; });
}

ConnectionSlots::Served ConnectionSlots::serve(const std::shared_ptr<ConnectionSlots>& slots, uid_t user,
                                               std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(slots->mutex_);
    // The condition is tested once more at the deadline, so a place free by then is still taken.
    const bool placed = slots->changed_.wait_until(lock, deadline, [&] {
        auto entry = slots->served_.find(user);
        return entry == slots->served_.end() || entry->second < kMaxServedPerUser;
    });
    if (!placed)
        return {};
    ++slots->served_[user];
    return Served(slots, user);
}

std::size_t ConnectionSlots::open() const
{
    std::lock_guard lock(mutex_);
    return open_;
}

}  // namespace vorn
