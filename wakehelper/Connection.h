#pragma once

#include "wakehelper/CallerCheck.h"
#include "wakehelper/FileDescriptor.h"
#include "wakehelper/WakeService.h"
#include "wakehelper/WireFormat.h"

#include <atomic>
#include <cstddef>
#include <memory>

namespace vorn {

// A place among the listener's connections, given back when the connection ends.
class ConnectionSlot {
public:
    explicit ConnectionSlot(std::shared_ptr<std::atomic<std::size_t>> open) : open_(std::move(open)) { ++*open_; }
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;
    ~ConnectionSlot() { --*open_; }

private:
    std::shared_ptr<std::atomic<std::size_t>> open_;
};

// One client. On a thread of its own it first puts the connection requirement to the process
// that connected, then serves that client's calls one after another for as long as it behaves.
// A caller that fails the requirement, replaces its program, or sends anything but a call is
// disconnected without a word; nothing it sent after its last reply is answered.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(FileDescriptor socket, std::shared_ptr<const CallerCheck> requirement,
               std::shared_ptr<std::atomic<std::size_t>> openConnections);

    void setExportedObject(std::shared_ptr<const WakeService> service) { exportedObject_ = std::move(service); }
    // Hands the connection to its own thread, which keeps it alive until the client is gone.
    void resume();

private:
    void run();
    void serve(const PeerProcess& peer, const ExecutableFile& admittedExecutable);
    std::string deliver(const WakeHelperCall& call) const;

    ConnectionSlot slot_;
    FileDescriptor socket_;
    std::shared_ptr<const CallerCheck> requirement_;
    std::shared_ptr<const WakeService> exportedObject_;
};

}  // namespace vorn
