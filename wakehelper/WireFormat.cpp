#include "wakehelper/WireFormat.h"

#include "platform/base/Hex.h"
#include "platform/posix/Io.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn {

namespace {

using Json = nlohmann::json;

constexpr const char* kCallKey = "call";
constexpr const char* kTimeKey = "time";
constexpr const char* kSuccessKey = "success";
constexpr const char* kMessageKey = "message";
constexpr const char* kChallengeKey = "challenge";

constexpr const char* kScheduleWakeAt = "schedule_wake_at";
constexpr const char* kCancelWake = "cancel_wake";
constexpr const char* kScheduledWake = "scheduled_wake";

// An object, or nothing: a payload that is not JSON never throws out of here.
std::optional<Json> parseObject(std::string_view payload)
{
    Json value = Json::parse(payload, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

bool isChallenge(std::string_view text)
{
    return text.size() == kChallengeHexDigits && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Compares every digit, so that the time taken tells nothing about how many were right.
bool sameChallenge(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// The message's challenge, which must be present and well formed; it is taken out, so that
// what is left is the call or reply alone.
std::optional<std::string> takeChallenge(Json& message)
{
    auto found = message.find(kChallengeKey);
    if (found == message.end() || !found->is_string() || !isChallenge(found->get_ref<const std::string&>()))
        return std::nullopt;
    std::string challenge = found->get<std::string>();
    message.erase(found);
    return challenge;
}

bool takeNextChallenge(Json& message, std::string& nextChallenge)
{
    auto challenge = takeChallenge(message);
    if (!challenge)
        return false;
    nextChallenge = std::move(*challenge);
    return true;
}

bool hasExactlyKeys(const Json& object, std::initializer_list<const char*> keys)
{
    if (object.size() != keys.size())
        return false;
    for (const char* key : keys) {
        if (!object.contains(key))
            return false;
    }
    return true;
}

Json encodeTime(Date time)
{
    return epochSeconds(time);
}

std::optional<Date> decodeTime(const Json& value)
{
    if (!value.is_number())
        return std::nullopt;
    return dateFromEpochSeconds(value.get<double>());
}

std::string dump(const Json& value)
{
    // A message text the scheduler made up is plain ASCII, but an invalid byte must not make
    // the helper throw while it answers.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::uint32_t readBigEndian32(const std::array<unsigned char, kFrameHeaderBytes>& bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

enum class Fill { full, empty, partial, failed };

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

constexpr pid_t kUnknownSender = -1;

// One recv; with `sender`, also the pid of the process that wrote these bytes (the kernel
// never joins bytes of different writers in one read), or 0 when it names none.
ssize_t receive(int fd, unsigned char* out, std::size_t size, pid_t* sender, int flags)
{
    if (!sender)
        return ::recv(fd, out, size, flags);
    iovec piece {out, size};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message {};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC | flags);
    *sender = 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS
            && header->cmsg_len == CMSG_LEN(sizeof(ucred))) {
            ucred credentials;
            std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
            *sender = credentials.pid;
        }
    }
    return got;
}

// Reads exactly `size` bytes; tells an end of stream before the first byte from one inside.
// With `sender`, every piece must come from the same writer, which is recorded there.
//
// With a deadline, bytes that come in pieces count only once the last one is in: a writer
// cannot hold the read open past it by sending a byte at a time.
//
// `waitFirst` says the bytes are probably not there yet (the start of a frame): then the wait
// comes before the first read rather than after a read that finds nothing.
Fill readFully(int fd, unsigned char* out, std::size_t size, pid_t* sender, const Deadline& deadline, bool waitFirst)
{
    std::size_t done = 0;
    if (deadline && waitFirst && !waitReadable(fd, *deadline))
        return Fill::failed;
    while (done < size) {
        pid_t writer = 0;
        // With a deadline, what is there already is taken at once; only an empty socket waits.
        ssize_t got = receive(fd, out + done, size - done, sender ? &writer : nullptr, deadline ? MSG_DONTWAIT : 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && deadline && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitReadable(fd, *deadline))
                return Fill::failed;
            continue;
        }
        if (got < 0)
            return Fill::failed;
        if (got == 0)
            return done == 0 ? Fill::empty : Fill::partial;
        if (sender) {
            if (*sender == kUnknownSender)
                *sender = writer;
            else if (*sender != writer)
                *sender = kMixedSenders;
        }
        done += static_cast<std::size_t>(got);
        if (done < size && deadline && std::chrono::steady_clock::now() >= *deadline) {
            errno = ETIMEDOUT;
            return Fill::failed;
        }
    }
    return Fill::full;
}

}  // namespace

std::string scheduleFailureMessage(SchedulerResult result)
{
    return std::string(kScheduleFailurePrefix) + std::to_string(static_cast<std::int32_t>(result)) + ")";
}

ScheduleRefusal readScheduleRefusal(std::string_view message)
{
    if (message == kWakeTimeOutOfRange)
        return {ScheduleRefusal::Reason::outOfRange};
    if (!message.starts_with(kScheduleFailurePrefix) || !message.ends_with(")"))
        return {};
    const std::string_view digits
        = message.substr(kScheduleFailurePrefix.size(), message.size() - kScheduleFailurePrefix.size() - 1);
    std::int32_t code = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return {};
    return {ScheduleRefusal::Reason::schedulerFailed, static_cast<SchedulerResult>(code)};
}

std::optional<std::string> newChallenge()
{
    std::array<unsigned char, kChallengeHexDigits / 2> bytes {};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        filled += static_cast<std::size_t>(got);
    }
    return hexText(bytes);
}

std::string encodeGreeting(std::string_view challenge)
{
    Json message;
    message[kChallengeKey] = challenge;
    return dump(message);
}

std::optional<std::string> decodeGreeting(std::string_view payload)
{
    auto message = parseObject(payload);
    if (!message)
        return std::nullopt;
    auto challenge = takeChallenge(*message);
    if (!challenge || !message->empty())
        return std::nullopt;
    return challenge;
}

std::string encodeCall(const WakeHelperCall& call, std::string_view challenge)
{
    Json message;
    message[kChallengeKey] = challenge;
    if (const auto* schedule = std::get_if<ScheduleWakeAtCall>(&call)) {
        message[kCallKey] = kScheduleWakeAt;
        message[kTimeKey] = encodeTime(schedule->time);
    } else if (std::holds_alternative<CancelWakeCall>(call)) {
        message[kCallKey] = kCancelWake;
    } else {
        message[kCallKey] = kScheduledWake;
    }
    return dump(message);
}

std::optional<WakeHelperCall> decodeCall(std::string_view payload, std::string_view challenge)
{
    auto message = parseObject(payload);
    if (!message)
        return std::nullopt;
    auto carried = takeChallenge(*message);
    if (!carried || !sameChallenge(*carried, challenge))
        return std::nullopt;
    auto name = message->find(kCallKey);
    if (name == message->end() || !name->is_string())
        return std::nullopt;
    const auto& call = name->get_ref<const std::string&>();
    if (call == kScheduleWakeAt) {
        if (!hasExactlyKeys(*message, {kCallKey, kTimeKey}))
            return std::nullopt;
        auto time = decodeTime((*message)[kTimeKey]);
        if (!time)
            return std::nullopt;
        return ScheduleWakeAtCall {*time};
    }
    if (!hasExactlyKeys(*message, {kCallKey}))
        return std::nullopt;
    if (call == kCancelWake)
        return CancelWakeCall {};
    if (call == kScheduledWake)
        return ScheduledWakeCall {};
    return std::nullopt;
}

std::string encodeReply(const ScheduleWakeReply& reply, std::string_view nextChallenge)
{
    Json message;
    message[kChallengeKey] = nextChallenge;
    message[kSuccessKey] = reply.scheduled;
    message[kMessageKey] = reply.message ? Json(*reply.message) : Json(nullptr);
    return dump(message);
}

std::string encodeReply(const CancelWakeReply& reply, std::string_view nextChallenge)
{
    Json message;
    message[kChallengeKey] = nextChallenge;
    message[kSuccessKey] = reply.cancelled;
    return dump(message);
}

std::string encodeReply(const ScheduledWakeReply& reply, std::string_view nextChallenge)
{
    Json message;
    message[kChallengeKey] = nextChallenge;
    message[kTimeKey] = reply.earliest ? encodeTime(*reply.earliest) : Json(nullptr);
    return dump(message);
}

std::optional<ScheduleWakeReply> decodeScheduleWakeReply(std::string_view payload, std::string& nextChallenge)
{
    auto message = parseObject(payload);
    if (!message || !takeNextChallenge(*message, nextChallenge))
        return std::nullopt;
    if (!hasExactlyKeys(*message, {kSuccessKey, kMessageKey}))
        return std::nullopt;
    const Json& success = (*message)[kSuccessKey];
    const Json& text = (*message)[kMessageKey];
    if (!success.is_boolean() || !(text.is_null() || text.is_string()))
        return std::nullopt;
    ScheduleWakeReply reply {success.get<bool>(), std::nullopt};
    if (text.is_string())
        reply.message = text.get<std::string>();
    return reply;
}

std::optional<CancelWakeReply> decodeCancelWakeReply(std::string_view payload, std::string& nextChallenge)
{
    auto message = parseObject(payload);
    if (!message || !takeNextChallenge(*message, nextChallenge))
        return std::nullopt;
    if (!hasExactlyKeys(*message, {kSuccessKey}) || !(*message)[kSuccessKey].is_boolean())
        return std::nullopt;
    return CancelWakeReply {(*message)[kSuccessKey].get<bool>()};
}

std::optional<ScheduledWakeReply> decodeScheduledWakeReply(std::string_view payload, std::string& nextChallenge)
{
    auto message = parseObject(payload);
    if (!message || !takeNextChallenge(*message, nextChallenge))
        return std::nullopt;
    if (!hasExactlyKeys(*message, {kTimeKey}))
        return std::nullopt;
    const Json& time = (*message)[kTimeKey];
    if (time.is_null())
        return ScheduledWakeReply {};
    // The helper reports a wake from the scheduler's table, which holds dates within range
    // only; anything else is no reply of the helper's, and would print as nonsense.
    auto date = decodeTime(time);
    if (!date || !isWithinDateRange(*date))
        return std::nullopt;
    return ScheduledWakeReply {*date};
}

FrameRead readFrame(int fd, std::string& payload, pid_t* sender, std::optional<std::chrono::steady_clock::time_point> deadline)
{
    if (sender)
        *sender = kUnknownSender;
    std::array<unsigned char, kFrameHeaderBytes> header {};
    switch (readFully(fd, header.data(), header.size(), sender, deadline, true)) {
    case Fill::full:
        break;
    case Fill::empty:
        return FrameRead::closed;
    case Fill::partial:
        return FrameRead::truncated;
    case Fill::failed:
        return FrameRead::failed;
    }
    const std::uint32_t length = readBigEndian32(header);
    if (length > kMaxMessageBytes)
        return FrameRead::tooLong;
    payload.resize(length);
    switch (readFully(fd, reinterpret_cast<unsigned char*>(payload.data()), length, sender, deadline, false)) {
    case Fill::full:
        return FrameRead::message;
    case Fill::empty:
    case Fill::partial:
        return FrameRead::truncated;
    case Fill::failed:
        return FrameRead::failed;
    }
    return FrameRead::failed;
}

bool writeFrame(int fd, std::string_view payload)
{
    if (payload.size() > kMaxMessageBytes)
        return false;
    const auto length = static_cast<std::uint32_t>(payload.size());
    // One buffer, so that a frame goes out in one send and a reader never waits on half of it.
    std::string frame;
    frame.reserve(kFrameHeaderBytes + payload.size());
    frame.push_back(static_cast<char>(length >> 24));
    frame.push_back(static_cast<char>(length >> 16 & 0xff));
    frame.push_back(static_cast<char>(length >> 8 & 0xff));
    frame.push_back(static_cast<char>(length & 0xff));
    frame.append(payload);
    return sendAll(fd, frame.data(), frame.size());
}

}  // namespace vorn
