#include "wakehelper/WakeHelperClient.h"

#include <cerrno>
#include <cstring>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

namespace vorn {

namespace {

void setReceiveTimeout(int fd, std::chrono::milliseconds timeout)
{
    timeval limit {};
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

}  // namespace

WakeHelperClient::WakeHelperClient(std::filesystem::path socketPath, std::chrono::milliseconds timeout)
    : socketPath_(std::move(socketPath))
    , timeout_(timeout)
{
}

WakeHelperClient WakeHelperClient::adopting(int connectedSocket, std::string challenge, std::chrono::milliseconds timeout)
{
    WakeHelperClient client({}, timeout);
    client.socket_.reset(connectedSocket);
    client.challenge_ = std::move(challenge);
    client.adopted_ = true;
    setReceiveTimeout(connectedSocket, timeout);
    return client;
}

void WakeHelperClient::fail(Failure failure, Cause cause, int systemError)
{
    failure_ = failure;
    cause_ = cause;
    systemError_ = systemError;
    // A connection that failed once may hold half a reply; it is never used again.
    socket_.reset();
}

void WakeHelperClient::failReading(FrameRead read)
{
    const int error = errno;
    if (read == FrameRead::tooLong)
        fail(Failure::noAnswer, Cause::badReply);
    else if (read != FrameRead::failed)
        fail(Failure::noAnswer, Cause::closed);
    else if (error == EAGAIN || error == EWOULDBLOCK)
        fail(Failure::noAnswer, Cause::timedOut);
    else
        fail(Failure::noAnswer, Cause::receiveFailed, error);
}

bool WakeHelperClient::connect()
{
    failure_ = Failure::none;
    cause_ = Cause::none;
    systemError_ = 0;
    if (socket_)
        return true;
    if (adopted_) {
        fail(Failure::noAnswer, Cause::closed);
        return false;
    }
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string& name = socketPath_.native();
    if (name.empty() || name.size() >= sizeof address.sun_path) {
        fail(Failure::noHelper, Cause::badSocketPath);
        return false;
    }
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    // The helper serves only a process that no other process of its user can write into
    // (through ptrace or /proc/PID/mem): that is what a non-dumpable process is. It stays so
    // for the rest of its life, or until it executes another program.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        fail(Failure::noHelper, Cause::unprotected, errno);
        return false;
    }
    FileDescriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection || ::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fail(Failure::noHelper, Cause::refused, errno);
        return false;
    }
    setReceiveTimeout(connection.get(), timeout_);
    // The helper greets a caller it has admitted; one it refuses hears nothing.
    std::string greeting;
    const FrameRead read = readFrame(connection.get(), greeting);
    if (read != FrameRead::message) {
        failReading(read);
        return false;
    }
    auto challenge = decodeGreeting(greeting);
    if (!challenge) {
        fail(Failure::noAnswer, Cause::badReply);
        return false;
    }
    challenge_ = std::move(*challenge);
    socket_ = std::move(connection);
    return true;
}

std::optional<std::string> WakeHelperClient::call(const WakeHelperCall& call)
{
    if (!connect())
        return std::nullopt;
    if (!writeFrame(socket_.get(), encodeCall(call, challenge_))) {
        fail(Failure::noAnswer, Cause::closed);
        return std::nullopt;
    }
    std::string reply;
    const FrameRead read = readFrame(socket_.get(), reply);
    if (read != FrameRead::message) {
        failReading(read);
        return std::nullopt;
    }
    return reply;
}

std::optional<ScheduleWakeReply> WakeHelperClient::scheduleWakeAt(Date time)
{
    auto payload = call(ScheduleWakeAtCall {time});
    if (!payload)
        return std::nullopt;
    auto reply = decodeScheduleWakeReply(*payload, challenge_);
    if (!reply)
        fail(Failure::noAnswer, Cause::badReply);
    return reply;
}

std::optional<CancelWakeReply> WakeHelperClient::cancelWake()
{
    auto payload = call(CancelWakeCall {});
    if (!payload)
        return std::nullopt;
    auto reply = decodeCancelWakeReply(*payload, challenge_);
    if (!reply)
        fail(Failure::noAnswer, Cause::badReply);
    return reply;
}

std::optional<ScheduledWakeReply> WakeHelperClient::scheduledWake()
{
    auto payload = call(ScheduledWakeCall {});
    if (!payload)
        return std::nullopt;
    auto reply = decodeScheduledWakeReply(*payload, challenge_);
    if (!reply)
        fail(Failure::noAnswer, Cause::badReply);
    return reply;
}

}  // namespace vorn
