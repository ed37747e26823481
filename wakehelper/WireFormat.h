#pragma once

// The wake helper's protocol on its socket, for both ends: the helper and every client are
// built from this one definition.
//
// A message is a frame: its length as a 32-bit big-endian number, then that many bytes of
// UTF-8 JSON, one object, at most kMaxMessageBytes. A call names its operation and carries
// its argument; times are seconds since the Unix epoch, fractional:
//
//     {"call":"schedule_wake_at","time":1765900800.5}   ->  {"success":true,"message":null}
//                                                        or {"success":false,"message":"wake time out of range"}
//     {"call":"cancel_wake"}                             ->  {"success":true}
//     {"call":"scheduled_wake"}                          ->  {"time":1765900800.5}  or  {"time":null}
//
// Every call gets exactly one reply, in the order the calls were sent. A call with any other
// member, a member of the wrong type, or an unknown name is not a call: the helper closes the
// connection without a reply.

#include "platform/scheduler/Date.h"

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

struct ScheduleWakeAtCall {
    Date time;
};
struct CancelWakeCall {};
struct ScheduledWakeCall {};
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

std::string encodeCall(const WakeHelperCall& call);
// Nothing when the payload is not exactly one of the three calls.
std::optional<WakeHelperCall> decodeCall(std::string_view payload);

std::string encodeReply(const ScheduleWakeReply& reply);
std::string encodeReply(const CancelWakeReply& reply);
std::string encodeReply(const ScheduledWakeReply& reply);
std::optional<ScheduleWakeReply> decodeScheduleWakeReply(std::string_view payload);
std::optional<CancelWakeReply> decodeCancelWakeReply(std::string_view payload);
std::optional<ScheduledWakeReply> decodeScheduledWakeReply(std::string_view payload);

// Framing over a connected stream socket. Reads and writes retry on EINTR and never raise
// SIGPIPE; a receive timeout set on the socket ends a read as `failed`.
enum class FrameRead {
    message,    // `payload` holds one whole message
    closed,     // the peer closed the connection between two frames
    truncated,  // the connection ended inside a frame
    tooLong,    // the header announced more than kMaxMessageBytes; the body was not read
    failed,     // the socket reported an error
};
//
// With `sender`, on a socket with SO_PASSCRED set, it also tells who wrote the frame: the pid
// of the one process that wrote all of it, 0 when the kernel named no writer, or
// kMixedSenders when several processes wrote parts of it.
inline constexpr pid_t kMixedSenders = -2;
FrameRead readFrame(int fd, std::string& payload, pid_t* sender = nullptr);
// False when the payload is too long or the connection is gone.
bool writeFrame(int fd, std::string_view payload);

}  // namespace vorn
