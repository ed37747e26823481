#pragma once

// Waiting for a child process to end, with a deadline and without polling: the child's pidfd
// becomes readable when it ends.

#include <chrono>
#include <optional>

#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/FileDescriptor.h"
#include "platform/posix/Io.h"

namespace vorn::test {

// The wait status of child `pid`, reaped, once it has ended; nullopt when it has not ended by
// the deadline (it is left as it is) or is no child of ours.
inline std::optional<int> waitForExit(pid_t pid, std::chrono::steady_clock::time_point deadline)
{
    const FileDescriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd || !waitReadable(pidfd.get(), deadline))
        return std::nullopt;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return std::nullopt;
    return status;
}

}  // namespace vorn::test
