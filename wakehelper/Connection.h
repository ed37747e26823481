#pragma once

#include "platform/posix/FileDescriptor.h"
#include "wakehelper/CallerCheck.h"
#include "wakehelper/ConnectionSlots.h"
#include "wakehelper/WakeService.h"
#include "wakehelper/WireFormat.h"

#include <chrono>
#include <memory>

namespace vorn {

// One client. On a thread of its own it waits for a place among its user's served connections,
// puts the connection requirement to the process that connected, greets it with a challenge,
// then serves that client's calls one after another for as long as it behaves. A caller that
// fails the requirement, replaces its program, comes under a tracer, maps code the requirement
// would have refused, sends anything but a call
// carrying the current challenge, or sends no whole call within kIdleSeconds (of connecting,
// waiting for a place included, but never less than 2 s after its greeting; then of each
// reply) is disconnected without a word; a connection waits at most twice kIdleSeconds for a
// place; nothing it sent after its last reply is
// answered.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(FileDescriptor socket, std::shared_ptr<const CallerCheck> requirement, std::shared_ptr<ConnectionSlots> slots);

    void setService(std::shared_ptr<const WakeService> service) { service_ = std::move(service); }
    // Hands the connection to its own thread, which keeps it alive until the client is gone.
    void resume();

private:
    void run();
    void serve(const PeerProcess& peer, CallerCheck::Admission admission);
    std::string deliver(const WakeHelperCall& call, std::string_view nextChallenge) const;

    std::shared_ptr<ConnectionSlots> slots_;
    ConnectionSlots::Open open_;
    // The first call must come within the idle interval of connecting, waiting included (and
    // no sooner than 2 s after the greeting); then within the interval of each reply.
    std::chrono::steady_clock::time_point deadline_;
    // How long it may wait for a place: two idle intervals of connecting.
    const std::chrono::steady_clock::time_point placeDeadline_;
    FileDescriptor socket_;
    std::shared_ptr<const CallerCheck> requirement_;
    std::shared_ptr<const WakeService> service_;
};

}  // namespace vorn
