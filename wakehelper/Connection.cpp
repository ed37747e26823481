#include "wakehelper/Connection.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <type_traits>

#include <sys/socket.h>

namespace vorn {

namespace {

std::chrono::steady_clock::time_point idleDeadline()
{
    return std::chrono::steady_clock::now() + std::chrono::seconds(kIdleSeconds);
}

// A connection waits at most this long for a place. The places it waits for are given back
// within the idle interval of connecting, but only once their holders' threads have run, and
// on a busy machine that can be later than a waiter that connected just after them gives up.
constexpr auto kPlaceWait = 2 * std::chrono::seconds(kIdleSeconds);
// However long it waited, a client has this long after its greeting for its first call: a
// host that got its place just as its idle interval ran out is still served.
constexpr auto kFirstCallAfterGreeting = std::chrono::seconds(2);

}  // namespace

Connection::Connection(FileDescriptor socket, std::shared_ptr<const CallerCheck> requirement,
                       std::shared_ptr<ConnectionSlots> slots)
    : slots_(std::move(slots))
    , open_(slots_)
    , deadline_(idleDeadline())
    , placeDeadline_(std::chrono::steady_clock::now() + kPlaceWait)
    , socket_(std::move(socket))
    , requirement_(std::move(requirement))
{
}

void Connection::resume()
{
    try {
        std::thread([self = shared_from_this()] { self->run(); }).detach();
    } catch (const std::system_error&) {
        // No thread to serve it: the client sees its connection closed, like any refusal.
    }
}

void Connection::run()
{
    if (!service_ || !requirement_)
        return;
    // The listening socket asked for its clients' credentials already; whether its
    // connections inherit that at connect or at accept depends on the kernel, so ask again.
    const int on = 1;
    if (::setsockopt(socket_.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0)
        return;
    auto peer = PeerProcess::ofConnection(socket_.get());
    if (!peer)
        return;
    auto place = ConnectionSlots::serve(slots_, peer->uid(), placeDeadline_);
    if (!place)
        return;
    CallerCheck::Admission admission = requirement_->admit(*peer);
    if (!admission.admitted)
        return;
    deadline_ = std::max(deadline_, std::chrono::steady_clock::now() + kFirstCallAfterGreeting);
    serve(*peer, std::move(admission));
}

void Connection::serve(const PeerProcess& peer, CallerCheck::Admission admission)
{
    auto challenge = newChallenge();
    if (!challenge || !writeFrame(socket_.get(), encodeGreeting(*challenge)))
        return;
    std::string payload;
    pid_t sender = 0;
    while (readFrame(socket_.get(), payload, &sender, deadline_) == FrameRead::message) {
        // Only the admitted process may call, and only while it runs the program that was
        // admitted: not a child it forked, nor a process it handed the connection to, nor
        // another program it executed. A piece written before the kernel was asked for its
        // writer names none, and counts as written by someone else. Code it has loaded since
        // its last call is judged as it would have been at admission.
        if (sender != peer.pid() || !requirement_->stillHolds(peer, admission.executable, admission.trustedFiles))
            return;
        // Bytes written before the challenge was sent, by whatever program the process ran
        // then, cannot carry it.
        auto call = decodeCall(payload, *challenge);
        if (!call)
            return;
        challenge = newChallenge();
        if (!challenge || !writeFrame(socket_.get(), deliver(*call, *challenge)))
            return;
        deadline_ = idleDeadline();
    }
}

std::string Connection::deliver(const WakeHelperCall& call, std::string_view nextChallenge) const
{
    std::string reply;
    std::visit(
        [&](const auto& arguments) {
            using Call = std::decay_t<decltype(arguments)>;
            if constexpr (std::is_same_v<Call, ScheduleWakeAtCall>) {
                service_->scheduleWakeAt(arguments.time, [&](bool scheduled, std::optional<std::string> message) {
                    reply = encodeReply(ScheduleWakeReply {scheduled, std::move(message)}, nextChallenge);
                });
            } else if constexpr (std::is_same_v<Call, CancelWakeCall>) {
                service_->cancelWake([&](bool cancelled) { reply = encodeReply(CancelWakeReply {cancelled}, nextChallenge); });
            } else {
                service_->reportScheduledWake(
                    [&](std::optional<Date> earliest) { reply = encodeReply(ScheduledWakeReply {earliest}, nextChallenge); });
            }
        },
        call);
    return reply;
}

}  // namespace vorn
