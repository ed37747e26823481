#pragma once

// What the host application links to call the wake helper. One client holds one connection,
// opened on the first call and kept for the next; calls on one client run one at a time.

#include "wakehelper/FileDescriptor.h"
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

    explicit WakeHelperClient(std::filesystem::path socketPath = kWakeHelperSocketPath,
                              std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // A connection opened elsewhere, for instance inherited from the program that executed
    // this one. It is never reopened: once it fails, every call fails.
    static WakeHelperClient adopting(int connectedSocket, std::chrono::milliseconds timeout = std::chrono::seconds(30));

    std::optional<ScheduleWakeReply> scheduleWakeAt(Date time);
    std::optional<CancelWakeReply> cancelWake();
    std::optional<ScheduledWakeReply> scheduledWake();

    // Why the last call has no reply.
    Failure failure() const { return failure_; }
    const std::string& failureDetail() const { return failureDetail_; }

    // Opens the connection now rather than on the first call; false (with failure()) when
    // nobody listens.
    bool connect();
    int socket() const { return socket_.get(); }
    const std::filesystem::path& socketPath() const { return socketPath_; }

private:
    std::optional<std::string> call(const WakeHelperCall& call);
    void fail(Failure failure, std::string detail);

    std::filesystem::path socketPath_;
    std::chrono::milliseconds timeout_;
    FileDescriptor socket_;
    bool adopted_ = false;
    Failure failure_ = Failure::none;
    std::string failureDetail_;
};

}  // namespace vorn
