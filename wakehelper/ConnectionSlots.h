#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include <sys/types.h>

namespace vorn {

// The listener's places for connections, shared by it and every connection it accepts.
//
// At most kMaxOpen connections are open at once; while they are, the listener accepts no more
// and new clients wait in the socket's backlog, first come first served, rather than being
// turned away. Of the open ones, one user's processes are served kMaxServedPerUser at a time;
// the others of that user wait for a place until their deadline. So one user's connections,
// however many and however idle, never take the places of another user's, and every idle one
// gives its place back within the idle interval.
class ConnectionSlots {
public:
    static constexpr std::size_t kMaxOpen = 256;
    static constexpr std::size_t kMaxServedPerUser = 32;

    // One open connection, counted until it goes.
    class Open {
    public:
        explicit Open(std::shared_ptr<ConnectionSlots> slots);
        Open(const Open&) = delete;
        Open& operator=(const Open&) = delete;
        ~Open();

    private:
        std::shared_ptr<ConnectionSlots> slots_;
    };

    // A place among one user's served connections, given back when it goes.
    class Served {
    public:
        Served() = default;
        Served(std::shared_ptr<ConnectionSlots> slots, uid_t user)
            : slots_(std::move(slots))
            , user_(user)
        {
        }
        Served(Served&& other) noexcept = default;
        Served& operator=(Served&&) = delete;
        Served(const Served&) = delete;
        ~Served();
        explicit operator bool() const { return slots_ != nullptr; }

    private:
        std::shared_ptr<ConnectionSlots> slots_;
        uid_t user_ = 0;
    };

    // Waits while kMaxOpen connections are open.
    void waitForRoom();
    // A place among `user`'s served connections; none when the deadline passes first.
    static Served serve(const std::shared_ptr<ConnectionSlots>& slots, uid_t user,
                        std::chrono::steady_clock::time_point deadline);

    std::size_t open() const;

private:
    void opened();
    void closed();
    void release(uid_t user);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t open_ = 0;
    std::map<uid_t, std::size_t> served_;
};

}  // namespace vorn
