#pragma once

#include "platform/base/Result.h"
#include "platform/posix/FileDescriptor.h"
#include "wakehelper/CallerCheck.h"
#include "wakehelper/ConnectionSlots.h"

#include <filesystem>
#include <memory>
#include <string>

namespace vorn {

class ListenerDelegate;

// The helper's endpoint: a Unix stream socket named after the service. It takes the socket
// systemd passed (sd_listen_fds) when there is one, and otherwise binds its own.
//
// Nothing is accepted before a connection requirement and a delegate are set and the
// listener is resumed; from then on `run` accepts connections for the rest of the process's
// life, each served on a thread of its own, as ConnectionSlots allows.
class Listener {
public:
    static Result<std::unique_ptr<Listener>> forService(const std::filesystem::path& socketPath);

    // Who may call: callers are judged by `signatures` (in a child of their own) and by what
    // their process shows (see CallerCheck).
    void setConnectionCodeSigningRequirement(SignatureCheckChild signatures, NamespaceId systemNamespace);
    void setDelegate(ListenerDelegate* delegate) { delegate_ = delegate; }
    // False when the requirement or the delegate is missing: the listener then never accepts.
    bool resume();
    // The main loop. Returns only when the socket itself fails.
    int run();

private:
    explicit Listener(FileDescriptor socket)
        : socket_(std::move(socket))
    {
    }
    void accept(FileDescriptor client);

    FileDescriptor socket_;
    bool resumed_ = false;
    std::shared_ptr<const CallerCheck> requirement_;
    ListenerDelegate* delegate_ = nullptr;
    std::shared_ptr<ConnectionSlots> slots_ = std::make_shared<ConnectionSlots>();
};

}  // namespace vorn
