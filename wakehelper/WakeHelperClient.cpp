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

void WakeHelperClient::fail(Failure failure, std::string detail)
{
    failure_ = failure;
    failureDetail_ = std::move(detail);
    // A connection that failed once may hold half a reply; it is never used again.
    socket_.reset();
}

bool WakeHelperClient::connect()
{
    if (socket_)
        return true;
    if (adopted_) {
        fail(Failure::noAnswer, "the connection is closed");
        return false;
    }
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string& name = socketPath_.native();
    if (name.empty() || name.size() >= sizeof address.sun_path) {
        fail(Failure::noHelper, "the socket path is empty or too long");
        return false;
    }
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    // The helper serves only a process that no other process of its user can write into
    // (through ptrace or /proc/PID/mem): that is what a non-dumpable process is. It stays so
    // for the rest of its life, or until it executes another program.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        fail(Failure::noHelper, std::string("cannot protect this process from other processes: ") + std::strerror(errno));
        return false;
    }
    FileDescriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection || ::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fail(Failure::noHelper, std::strerror(errno));
        return false;
    }
    setReceiveTimeout(connection.get(), timeout_);
    // The helper greets a caller it has admitted; one it refuses hears nothing.
    std::string greeting;
    const FrameRead read = readFrame(connection.get(), greeting);
    auto challenge = read == FrameRead::message ? decodeGreeting(greeting) : std::nullopt;
    if (!challenge) {
        fail(Failure::noAnswer,
             read == FrameRead::failed && (errno == EAGAIN || errno == EWOULDBLOCK) ? "the helper did not answer in time"
                                                                                    : "the helper closed the connection");
        return false;
    }
    challenge_ = std::move(*challenge);
    socket_ = std::move(connection);
    return true;
}

std::optional<std::string> WakeHelperClient::call(const WakeHelperCall& call)
{
    failure_ = Failure::none;
    failureDetail_.clear();
    if (!connect())
        return std::nullopt;
    if (!writeFrame(socket_.get(), encodeCall(call, challenge_))) {
        fail(Failure::noAnswer, "the helper closed the connection");
        return std::nullopt;
    }
    std::string reply;
    switch (readFrame(socket_.get(), reply)) {
    case FrameRead::message:
        return reply;
    case FrameRead::closed:
    case FrameRead::truncated:
        fail(Failure::noAnswer, "the helper closed the connection");
        return std::nullopt;
    case FrameRead::tooLong:
        fail(Failure::noAnswer, "the helper's reply is too long");
        return std::nullopt;
    case FrameRead::failed:
        fail(Failure::noAnswer,
             errno == EAGAIN || errno == EWOULDBLOCK ? "the helper did not answer in time" : std::strerror(errno));
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<ScheduleWakeReply> WakeHelperClient::scheduleWakeAt(Date time)
{
    auto payload = call(ScheduleWakeAtCall {time});
    if (!payload)
        return std::nullopt;
    auto reply = decodeScheduleWakeReply(*payload, challenge_);
    if (!reply)
        fail(Failure::noAnswer, "the helper's reply is not a schedule reply");
    return reply;
}

std::optional<CancelWakeReply> WakeHelperClient::cancelWake()
{
    auto payload = call(CancelWakeCall {});
    if (!payload)
        return std::nullopt;
    auto reply = decodeCancelWakeReply(*payload, challenge_);
    if (!reply)
        fail(Failure::noAnswer, "the helper's reply is not a cancel reply");
    return reply;
}

std::optional<ScheduledWakeReply> WakeHelperClient::scheduledWake()
{
    auto payload = call(ScheduledWakeCall {});
    if (!payload)
        return std::nullopt;
    auto reply = decodeScheduledWakeReply(*payload, challenge_);
    if (!reply)
        fail(Failure::noAnswer, "the helper's reply is not a status reply");
    return reply;
}

}  // namespace vorn
