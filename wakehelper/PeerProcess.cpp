#include "wakehelper/PeerProcess.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Linux 6.5 and later; older C library headers do not name it yet.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace vorn {

namespace {

std::string recordPath(pid_t pid, const char* name)
{
    std::string path = "/proc/";
    path += std::to_string(pid);
    path += '/';
    path += name;
    return path;
}

std::string executableLink(pid_t pid)
{
    return recordPath(pid, "exe");
}

}  // namespace

std::optional<PeerProcess> PeerProcess::ofConnection(int socket, std::string& reason)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        reason = std::string("no peer credentials: ") + std::strerror(errno);
        return std::nullopt;
    }
    // Zero: the peer lives in a pid namespace that this one cannot see into.
    if (credentials.pid <= 0) {
        reason = "the peer process is not visible from here";
        return std::nullopt;
    }
    int pidfd = -1;
    length = sizeof pidfd;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) != 0) {
        reason = std::string("no pidfd of the peer: ") + std::strerror(errno);
        return std::nullopt;
    }
    PeerProcess peer(FileDescriptor(pidfd), credentials.pid, credentials.uid);
    if (!peer.isAlive()) {
        reason = "the peer process has ended";
        return std::nullopt;
    }
    return peer;
}

// Readable means the process has exited; a process that is gone cannot have its pid reused
// while we still hold the pidfd, so "alive" after a read proves the read was of this process.
bool PeerProcess::isAlive() const
{
    pollfd entry {pidfd_.get(), POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 0;
}

FileDescriptor PeerProcess::openExecutable(std::string& reason) const
{
    FileDescriptor executable(::open(executableLink(pid_).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!executable) {
        reason = std::string("cannot open the peer's executable: ") + std::strerror(errno);
        return {};
    }
    if (!isAlive()) {
        reason = "the peer process ended while its executable was opened";
        return {};
    }
    return executable;
}

std::optional<ExecutableFile> PeerProcess::runningExecutable() const
{
    struct stat status { };
    if (::stat(executableLink(pid_).c_str(), &status) != 0)
        return std::nullopt;
    if (!isAlive())
        return std::nullopt;
    return ExecutableFile {status.st_dev, status.st_ino};
}

std::optional<std::string> PeerProcess::record(const char* name, std::size_t limit) const
{
    FileDescriptor fd(::open(recordPath(pid_, name).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        return std::nullopt;
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > limit)
            return std::nullopt;
    }
    if (!isAlive())
        return std::nullopt;
    return text;
}

std::optional<std::string> PeerProcess::status() const
{
    if (!status_)
        status_.reset(::open(recordPath(pid_, "status").c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!status_)
        return std::nullopt;
    std::string text(4096, '\0');
    ssize_t got;
    do {
        got = ::pread(status_.get(), text.data(), text.size(), 0);
    } while (got < 0 && errno == EINTR);
    // A status longer than the buffer is cut; what is read (TracerPid, Uid) comes near its top.
    if (got <= 0)
        return std::nullopt;
    text.resize(static_cast<std::size_t>(got));
    return text;
}

std::optional<uid_t> PeerProcess::recordsOwner() const
{
    // A file inside, not /proc/PID itself: the kernel leaves the folder with the process's user
    // whatever its dumpable state, so that `ps` can still tell whose process it is.
    struct stat status { };
    if (::stat(recordPath(pid_, "status").c_str(), &status) != 0 || !isAlive())
        return std::nullopt;
    return status.st_uid;
}

}  // namespace vorn
