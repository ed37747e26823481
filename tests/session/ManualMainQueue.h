#pragma once

#include "share/session/MainQueue.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vorn::test {

// A main queue that runs only when the test says so, on a clock the test moves. Work may
// be submitted from any thread; it runs on the thread that calls runReady().
class ManualMainQueue final : public MainQueue {
public:
    using Milliseconds = std::chrono::milliseconds;

    void async(Work work) override { submit(Milliseconds(0), std::move(work)); }
    void asyncAfter(Milliseconds delay, Work work) override { submit(delay, std::move(work)); }

    // Runs the next item that is due; false when none is.
    bool runNext()
    {
        Work work;
        {
            std::lock_guard lock(mutex_);
            auto next = nextDue();
            if (next == entries_.end())
                return false;
            work = std::move(next->work);
            entries_.erase(next);
        }
        work();
        return true;
    }

    // Runs due items, and the ones they post that are due, until none is left.
    int runReady()
    {
        int count = 0;
        while (runNext())
            ++count;
        return count;
    }

    // Waits (for another thread's submission) until an item is due.
    bool waitForReady(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        return submitted_.wait_for(lock, timeout, [this] { return nextDue() != entries_.end(); });
    }

    // Runs due items, waiting for other threads' submissions, until `done` holds.
    template <typename Done> bool runUntil(Done done, std::chrono::seconds timeout = std::chrono::seconds(10))
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            runReady();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            waitForReady(std::chrono::seconds(1));
        }
    }

    void advance(Milliseconds by)
    {
        std::lock_guard lock(mutex_);
        now_ += by;
    }

    // When the items not yet run fall due, counted from the start of the test's clock.
    std::vector<Milliseconds> pendingDeadlines() const
    {
        std::lock_guard lock(mutex_);
        std::vector<Milliseconds> deadlines;
        for (const auto& entry : entries_)
            deadlines.push_back(entry.due);
        return deadlines;
    }

    Milliseconds now() const
    {
        std::lock_guard lock(mutex_);
        return now_;
    }

private:
    struct Entry {
        Milliseconds due;
        std::uint64_t order;
        Work work;
    };

    void submit(Milliseconds delay, Work work)
    {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back({now_ + delay, nextOrder_++, std::move(work)});
        }
        submitted_.notify_all();
    }

    // Earliest deadline first; among equal deadlines, the order of submission.
    std::vector<Entry>::iterator nextDue()
    {
        auto best = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->due > now_)
                continue;
            if (best == entries_.end() || it->due < best->due || (it->due == best->due && it->order < best->order))
                best = it;
        }
        return best;
    }
    std::vector<Entry>::const_iterator nextDue() const { return const_cast<ManualMainQueue*>(this)->nextDue(); }

    mutable std::mutex mutex_;
    std::condition_variable submitted_;
    std::vector<Entry> entries_;
    Milliseconds now_ {0};
    std::uint64_t nextOrder_ = 0;
};

}  // namespace vorn::test
