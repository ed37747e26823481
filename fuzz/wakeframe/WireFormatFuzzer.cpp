#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/FileDescriptor.h"
#include "platform/posix/Io.h"
#include "wakehelper/WireFormat.h"

namespace {

using namespace vorn;

// The challenge the calls must carry; the seed corpus holds it.
constexpr std::string_view kChallenge = "0123456789abcdef0123456789abcdef";

void require(bool holds)
{
    if (!holds)
        std::abort();
}

bool isChallenge(std::string_view text)
{
    return text.size() == kChallengeHexDigits && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool sameCall(const WakeHelperCall& a, const WakeHelperCall& b)
{
    if (a.index() != b.index())
        return false;
    const auto* first = std::get_if<ScheduleWakeAtCall>(&a);
    return !first || first->time == std::get<ScheduleWakeAtCall>(b).time;
}

void checkCall(std::string_view payload)
{
    auto call = decodeCall(payload, kChallenge);
    if (!call)
        return;
    const std::string encoded = encodeCall(*call, kChallenge);
    require(encoded.size() <= kMaxMessageBytes);
    auto again = decodeCall(encoded, kChallenge);
    require(again && sameCall(*call, *again));
    // A call is bound to its challenge: under any other it is none.
    require(!decodeCall(payload, "fedcba9876543210fedcba9876543210"));
}

void checkReplies(std::string_view payload)
{
    if (auto greeting = decodeGreeting(payload))
        require(isChallenge(*greeting) && decodeGreeting(encodeGreeting(*greeting)) == greeting);

    std::string next;
    std::string nextAgain;
    if (auto reply = decodeScheduleWakeReply(payload, next)) {
        require(isChallenge(next));
        auto again = decodeScheduleWakeReply(encodeReply(*reply, next), nextAgain);
        require(again && again->scheduled == reply->scheduled && again->message == reply->message && nextAgain == next);
    }
    if (auto reply = decodeCancelWakeReply(payload, next)) {
        require(isChallenge(next));
        auto again = decodeCancelWakeReply(encodeReply(*reply, next), nextAgain);
        require(again && again->cancelled == reply->cancelled && nextAgain == next);
    }
    if (auto reply = decodeScheduledWakeReply(payload, next)) {
        require(isChallenge(next));
        // A time the client shows must be one it can turn into a whole second.
        require(!reply->earliest || wholeSecondAtOrBefore(*reply->earliest));
        auto again = decodeScheduledWakeReply(encodeReply(*reply, next), nextAgain);
        require(again && again->earliest == reply->earliest && nextAgain == next);
    }
}

// The bytes as a stream: every whole frame read writes back as exactly the bytes it came from,
// and the reading stops at the first that is not one, with the reason the bytes give. Read once
// as the client reads (blocking), once as the helper does (a deadline, and who wrote it).
void checkFrames(std::string_view bytes, bool asHelper)
{
    int ends[2];
    require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    FileDescriptor reader(ends[0]);
    FileDescriptor writer(ends[1]);
    const int on = 1;
    require(!asHelper || ::setsockopt(reader.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0);
    require(sendAll(writer.get(), bytes.data(), bytes.size()));
    writer.reset();

    std::string_view rest = bytes;
    std::string payload;
    pid_t sender = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const FrameRead read = asHelper ? readFrame(reader.get(), payload, &sender, deadline) : readFrame(reader.get(), payload);
        if (read != FrameRead::message) {
            require(read != FrameRead::failed);
            require((read == FrameRead::closed) == rest.empty());
            require(read != FrameRead::tooLong || rest.size() >= kFrameHeaderBytes);
            return;
        }
        require(payload.size() <= kMaxMessageBytes);
        require(!asHelper || sender == ::getpid());
        int pair[2];
        require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
        FileDescriptor in(pair[0]);
        FileDescriptor out(pair[1]);
        require(writeFrame(out.get(), payload));
        std::string written(kFrameHeaderBytes + payload.size(), '\0');
        require(::recv(in.get(), written.data(), written.size(), MSG_WAITALL) == static_cast<ssize_t>(written.size()));
        require(rest.starts_with(written));
        rest.remove_prefix(written.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkCall(bytes);
    checkReplies(bytes);
    // A socket's buffer holds this much at once; nothing longer is read in one go anyway.
    if (size <= 64 * 1024) {
        checkFrames(bytes, false);
        checkFrames(bytes, true);
    }
    return 0;
}
