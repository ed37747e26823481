#pragma once

// What the host application links to call the wake helper. One client holds one connection,
// opened on the first call and kept for the next; calls on one client run one at a time.
//
// Connecting makes the calling process non-dumpable (PR_SET_DUMPABLE 0) for the rest of its
// life: the helper admits no process that others of its user could write into. Such a process
// leaves no core dump, and only root can trace it.

#include "platform/posix/FileDescriptor.h"
#include "wakehelper/WireFormat.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace vorn {

class WakeHelperClient {
public:
    enum class Failure {
        none,
        noHelper,  // nothing listens at the socket
        noAnswer,  // the helper closed the connection or kept silent: this caller is not admitted
    };
    // What exactly failed, for the caller to put in its own words; systemError() is the errno
    // where the cause names one.
    enum class Cause {
        none,
        badSocketPath,  // noHelper: the path is empty or too long for a socket address
        unprotected,  // noHelper: this process could not be made non-dumpable (errno)
        refused,  // noHelper: connecting failed (errno: ECONNREFUSED, ENOENT, ...)
        timedOut,  // noAnswer: no reply in time
        closed,  // noAnswer: the helper closed the connection, or it was closed already
        badReply,  // noAnswer: what came back is too long or not the reply to this call
        receiveFailed,  // noAnswer: the socket reported an error (errno)
    };

    explicit WakeHelperClient(std::filesystem::path socketPath = kWakeHelperSocketPath,
                              std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // A connection opened elsewhere, for instance inherited from the program that executed
    // this one, with the challenge its next call must carry. It is never reopened: once it
    // fails, every call fails.
    static WakeHelperClient adopting(int connectedSocket, std::string challenge,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

    std::optional<ScheduleWakeReply> scheduleWakeAt(Date time);
    std::optional<CancelWakeReply> cancelWake();
    std::optional<ScheduledWakeReply> scheduledWake();

    // Why the last call (or connect()) has no reply; none after one that has.
    Failure failure() const { return failure_; }
    Cause cause() const { return cause_; }
    int systemError() const { return systemError_; }

    // Opens the connection now rather than on the first call and waits for the helper's
    // greeting; false (with failure()) when nobody listens or the helper does not admit us.
    bool connect();
    int socket() const { return socket_.get(); }
    // What the next call on this connection must carry.
    const std::string& challenge() const { return challenge_; }
    const std::filesystem::path& socketPath() const { return socketPath_; }

private:
    std::optional<std::string> call(const WakeHelperCall& call);
    void fail(Failure failure, Cause cause, int systemError = 0);
    // Why a frame that was due did not come; errno as readFrame left it.
    void failReading(FrameRead read);

    std::filesystem::path socketPath_;
    std::chrono::milliseconds timeout_;
    FileDescriptor socket_;
    std::string challenge_;
    bool adopted_ = false;
    Failure failure_ = Failure::none;
    Cause cause_ = Cause::none;
    int systemError_ = 0;
};

}  // namespace vorn
