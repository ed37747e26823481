#pragma once

// The wake helper's protocol on its socket, for both ends: the helper and every client are
// built from this one definition.
//
// A message is a frame: its length as a 32-bit big-endian number, then that many bytes of
// UTF-8 JSON, one object, at most kMaxMessageBytes.
//
// The helper speaks first, once it has admitted the process that connected: a greeting with a
// fresh challenge, 32 lower-case hex digits from the kernel's random source. Every call must
// carry the current challenge, and every reply carries the next one:
//
//     (helper)                                                {"challenge":"9f0c...e1"}
//     {"call":"scheduled_wake","challenge":"9f0c...e1"}   ->  {"challenge":"47ab...0d","time":null}
//
// So only bytes the admitted program wrote after it was admitted can make a call: whatever
// was written before (by a program that then executed the host application, say) cannot hold
// a challenge that did not exist yet. A call names its operation and carries its argument;
// times are seconds since the Unix epoch, fractional:
//
//     {"call":"schedule_wake_at","time":1765900800.5,...}   ->  {"success":true,"message":null,...}
//                                                            or {"success":false,"message":"wake time out of range",...}
//     {"call":"cancel_wake",...}                             ->  {"success":true,...}
//     {"call":"scheduled_wake",...}                          ->  {"time":1765900800.5,...}  or  {"time":null,...}
//
// A call may carry any number as its time, and the helper answers whether it is in range; a
// reply's time is always a date within the range of Date.h, and one outside it is no reply.
//
// Every call gets exactly one reply, in the order the calls were sent. A call with any other
// member, a member of the wrong type, an unknown name or a challenge other than the current
// one is not a call: the helper closes the connection without a reply. So does a connection
// that sends no complete call within kIdleSeconds of connecting (or 2 s of its greeting, when
// it waited that long for a place) or of its last reply.

#include "platform/scheduler/Date.h"
#include "platform/scheduler/SchedulerResult.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <sys/types.h>

namespace vorn {

inline constexpr const char* kWakeHelperServiceName = "ai.quintrel.VornMac.WakeHelper";
inline constexpr const char* kWakeHelperSocketPath = "/run/ai.quintrel.VornMac.WakeHelper.sock";
inline constexpr std::size_t kMaxMessageBytes = 4096;
inline constexpr std::size_t kFrameHeaderBytes = 4;
inline constexpr std::size_t kChallengeHexDigits = 32;
inline constexpr int kIdleSeconds = 10;
// A schedule reply's message when the time is not 60 s to 48 h ahead.
inline constexpr const char* kWakeTimeOutOfRange = "wake time out of range";
// How a schedule reply's message starts when the scheduler refused: then the SchedulerResult as
// a signed 32-bit decimal and ")".
inline constexpr std::string_view kScheduleFailurePrefix = "IOPMSchedulePowerEvent failed (";

// kScheduleFailurePrefix + the code as a signed 32-bit decimal + ")".
std::string scheduleFailureMessage(SchedulerResult result);

// What a refused schedule's message says, read back into codes: a time out of range, or the
// scheduler's code. A message in neither form (from a helper newer than this client) is
// `unknown`, and so is one whose code is not a signed 32-bit decimal.
struct ScheduleRefusal {
    enum class Reason { outOfRange, schedulerFailed, unknown };
    Reason reason = Reason::unknown;
    SchedulerResult code = SchedulerResult::done;  // for schedulerFailed
    auto operator<=>(const ScheduleRefusal&) const = default;
};
ScheduleRefusal readScheduleRefusal(std::string_view message);

struct ScheduleWakeAtCall {
    Date time;
};
struct CancelWakeCall { };
struct ScheduledWakeCall { };
using WakeHelperCall = std::variant<ScheduleWakeAtCall, CancelWakeCall, ScheduledWakeCall>;

struct ScheduleWakeReply {
    bool scheduled = false;
    std::optional<std::string> message;  // why not, when not
};
struct CancelWakeReply {
    bool cancelled = false;
};
struct ScheduledWakeReply {
    std::optional<Date> earliest;
};

// A fresh challenge; nothing when the kernel's random source fails.
std::optional<std::string> newChallenge();
std::string encodeGreeting(std::string_view challenge);
// The challenge of a greeting; nothing when the payload is not one.
std::optional<std::string> decodeGreeting(std::string_view payload);

std::string encodeCall(const WakeHelperCall& call, std::string_view challenge);
// Nothing when the payload is not exactly one of the three calls carrying `challenge`.
std::optional<WakeHelperCall> decodeCall(std::string_view payload, std::string_view challenge);

// Each reply carries `nextChallenge`; decoding a reply gives it back there.
std::string encodeReply(const ScheduleWakeReply& reply, std::string_view nextChallenge);
std::string encodeReply(const CancelWakeReply& reply, std::string_view nextChallenge);
std::string encodeReply(const ScheduledWakeReply& reply, std::string_view nextChallenge);
std::optional<ScheduleWakeReply> decodeScheduleWakeReply(std::string_view payload, std::string& nextChallenge);
std::optional<CancelWakeReply> decodeCancelWakeReply(std::string_view payload, std::string& nextChallenge);
std::optional<ScheduledWakeReply> decodeScheduledWakeReply(std::string_view payload, std::string& nextChallenge);

// Framing over a connected stream socket. Reads and writes retry on EINTR and never raise
// SIGPIPE; a receive timeout set on the socket, or the deadline given, ends a read as `failed`
// (errno EAGAIN or ETIMEDOUT).
enum class FrameRead {
    message,  // `payload` holds one whole message
    closed,  // the peer closed the connection between two frames
    truncated,  // the connection ended inside a frame
    tooLong,  // the header announced more than kMaxMessageBytes; the body was not read
    failed,  // the socket reported an error
};
//
// With `sender`, on a socket with SO_PASSCRED set, it also tells who wrote the frame: the pid
// of the one process that wrote all of it, 0 when the kernel named no writer, or
// kMixedSenders when several processes wrote parts of it.
inline constexpr pid_t kMixedSenders = -2;
FrameRead readFrame(int fd, std::string& payload, pid_t* sender = nullptr,
                    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
// False when the payload is too long or the connection is gone.
bool writeFrame(int fd, std::string_view payload);

}  // namespace vorn
