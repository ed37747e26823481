#include "wakehelper/Connection.h"

#include <system_error>
#include <thread>
#include <type_traits>

namespace vorn {

Connection::Connection(FileDescriptor socket, std::shared_ptr<const CallerCheck> requirement,
                       std::shared_ptr<std::atomic<std::size_t>> openConnections)
    : slot_(std::move(openConnections)), socket_(std::move(socket)), requirement_(std::move(requirement)) {}

void Connection::resume() {
    try {
        std::thread([self = shared_from_this()] { self->run(); }).detach();
    } catch (const std::system_error&) {
        // No thread to serve it: the client sees its connection closed, like any refusal.
    }
}

void Connection::run() {
    if (!exportedObject_ || !requirement_)
        return;
    std::string reason;
    auto peer = PeerProcess::ofConnection(socket_.get(), reason);
    if (!peer)
        return;
    CallerCheck::Admission admission = requirement_->admit(*peer);
    if (!admission.admitted)
        return;
    serve(*peer, admission.executable);
}

void Connection::serve(const PeerProcess& peer, const ExecutableFile& admittedExecutable) {
    std::string payload;
    while (readFrame(socket_.get(), payload) == FrameRead::message) {
        // The program that sent this call must be the one that was admitted: a caller may
        // execute another program and hand it the connection.
        if (peer.runningExecutable() != admittedExecutable)
            return;
        auto call = decodeCall(payload);
        if (!call)
            return;
        if (!writeFrame(socket_.get(), deliver(*call)))
            return;
    }
}

std::string Connection::deliver(const WakeHelperCall& call) const {
    std::string reply;
    std::visit(
        [&](const auto& arguments) {
            using Call = std::decay_t<decltype(arguments)>;
            if constexpr (std::is_same_v<Call, ScheduleWakeAtCall>) {
                exportedObject_->scheduleWakeAt(arguments.time, [&](bool scheduled, std::optional<std::string> message) {
                    reply = encodeReply(ScheduleWakeReply{scheduled, std::move(message)});
                });
            } else if constexpr (std::is_same_v<Call, CancelWakeCall>) {
                exportedObject_->cancelWakeWithReply(
                    [&](bool cancelled) { reply = encodeReply(CancelWakeReply{cancelled}); });
            } else {
                exportedObject_->scheduledWakeWithReply(
                    [&](std::optional<Date> earliest) { reply = encodeReply(ScheduledWakeReply{earliest}); });
            }
        },
        call);
    return reply;
}

}  // namespace vorn
