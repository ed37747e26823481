#pragma once

// A connection to the user's session bus for calling methods, one at a time, in the calling
// thread: no worker thread and no main loop, so a process that has read what it needed can
// still confine itself or exit at once.
//
//     auto bus = SessionBus::connect();
//     if (!bus)
//         return Failure(bus.error());
//     auto reply = bus->call(call);   // the method's return, or why not (an error reply too)

#include "platform/base/Result.h"
#include "platform/dbus/BusMessage.h"
#include "platform/posix/FileDescriptor.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::dbus {

// The sockets a D-Bus address names, in its order: a path, or an abstract name starting with
// a NUL. Transports other than unix sockets are left out; a failure when nothing is left.
Result<std::vector<std::string>> socketsOfAddress(std::string_view address);

class SessionBus {
public:
    // How long a call waits for its answer, as long as other D-Bus clients wait by default.
    static constexpr std::chrono::seconds kReplyWait {25};

    // How the last call failed: the callee answered with an error, no answer came in time, or
    // the connection to the bus failed or was closed.
    enum class CallFailure { none, errorReply, noAnswer, connectionLost };

    // Connects to $DBUS_SESSION_BUS_ADDRESS, or without it to $XDG_RUNTIME_DIR/bus, and
    // authenticates as the process's user. Never starts a bus. Every wait, the connection's
    // and each call's, lasts at most `replyWait`.
    static Result<SessionBus> connect(std::chrono::milliseconds replyWait = kReplyWait);

    // Sends the call and waits for its answer; an error answer is a failure naming the error.
    // lastFailure() then says which kind of failure it was.
    Result<BusMessage> call(const MethodCall& call);
    CallFailure lastFailure() const { return lastFailure_; }
    // Sends a call that expects no answer (call.noReply).
    bool send(const MethodCall& call);

private:
    SessionBus(FileDescriptor socket, std::chrono::milliseconds replyWait)
        : socket_(std::move(socket))
        , replyWait_(replyWait)
    {
    }
    Result<BusMessage> nextMessage(std::chrono::steady_clock::time_point deadline);
    // Whatever the bus sends next, waiting no later than `deadline`.
    Result<std::size_t> readMore(std::chrono::steady_clock::time_point deadline);

    FileDescriptor socket_;
    std::chrono::milliseconds replyWait_;
    CallFailure lastFailure_ = CallFailure::none;
    std::uint32_t serial_ = 0;
    std::string received_;
};

}  // namespace vorn::dbus
