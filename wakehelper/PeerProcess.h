#pragma once

#include "platform/base/Result.h"
#include "platform/posix/FileDescriptor.h"

#include <cstddef>
#include <optional>
#include <string>

#include <sys/types.h>

namespace vorn {

// Which file a process runs: enough to tell whether it has executed another program since.
struct ExecutableFile {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const ExecutableFile&) const = default;
};

// A namespace, as the kernel tells one from another: the device and inode of its file under
// /proc/PID/ns.
struct NamespaceId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const NamespaceId&) const = default;
};

// The system's own user namespace, the one every namespace a user makes descends from: that of
// the first process, or where its records are closed to us, this process's own when the
// kernel shows it has no parent. A failure when neither tells.
Result<NamespaceId> initialUserNamespace();

// The process at the other end of a Unix stream connection: the one that connected. It is held
// by a pidfd, so its pid cannot silently come to mean another process: whatever is read through
// /proc/<pid> counts only when the pidfd still shows the process alive afterwards.
class PeerProcess {
public:
    static Result<PeerProcess> ofConnection(int socket);

    pid_t pid() const { return pid_; }
    uid_t uid() const { return uid_; }

    // The executable it runs, opened through /proc; a failure when it has gone meanwhile.
    Result<FileDescriptor> openExecutable() const;
    // The executable it runs now; nothing when it has gone.
    std::optional<ExecutableFile> runningExecutable() const;
    // The text of /proc/PID/<name>; nothing when it cannot be read, is longer than `limit`, or
    // the process has gone meanwhile.
    std::optional<std::string> record(const char* name, std::size_t limit) const;
    // Who owns its records under /proc (the files in /proc/PID): its user while it is
    // dumpable, root once it is not.
    std::optional<uid_t> recordsOwner() const;
    // The text of /proc/PID/status, read through a descriptor kept open from the first time,
    // as it is read before every call.
    std::optional<std::string> status() const;
    // The user namespace it runs in; nothing when it has gone.
    std::optional<NamespaceId> userNamespace() const;
    bool isAlive() const;

private:
    PeerProcess(FileDescriptor pidfd, pid_t pid, uid_t uid)
        : pidfd_(std::move(pidfd))
        , pid_(pid)
        , uid_(uid)
    {
    }

    FileDescriptor pidfd_;
    mutable FileDescriptor status_;
    pid_t pid_;
    uid_t uid_;
};

}  // namespace vorn
