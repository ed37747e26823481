#include "wakehelper/PeerProcess.h"

#include "platform/posix/Io.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/nsfs.h>
#include <poll.h>
#include <sys/ioctl.h>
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

std::optional<NamespaceId> namespaceAt(const std::string& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return NamespaceId {status.st_dev, status.st_ino};
}

}  // namespace

Result<NamespaceId> initialUserNamespace()
{
    if (auto first = namespaceAt(recordPath(1, "ns/user")))
        return *first;
    const std::string own = "/proc/self/ns/user";
    FileDescriptor space(::open(own.c_str(), O_RDONLY | O_CLOEXEC));
    if (!space)
        return Failure(std::string("cannot read this process's user namespace: ") + std::strerror(errno));
    // The kernel names no parent of the initial user namespace (EPERM); any other has one.
    FileDescriptor parent(::ioctl(space.get(), NS_GET_PARENT));
    if (parent || errno != EPERM)
        return Failure("cannot tell the system's user namespace: the first process's is closed to this one, which has a parent");
    struct stat status { };
    if (::fstat(space.get(), &status) != 0)
        return Failure(std::string("cannot read this process's user namespace: ") + std::strerror(errno));
    return NamespaceId {status.st_dev, status.st_ino};
}

Result<PeerProcess> PeerProcess::ofConnection(int socket)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return Failure(std::string("no peer credentials: ") + std::strerror(errno));
    // Zero: the peer lives in a pid namespace that this one cannot see into.
    if (credentials.pid <= 0)
        return Failure("the peer process is not visible from here");
    int pidfd = -1;
    length = sizeof pidfd;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) != 0)
        return Failure(std::string("no pidfd of the peer: ") + std::strerror(errno));
    PeerProcess peer(FileDescriptor(pidfd), credentials.pid, credentials.uid);
    if (!peer.isAlive())
        return Failure("the peer process has ended");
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

Result<FileDescriptor> PeerProcess::openExecutable() const
{
    FileDescriptor executable(::open(executableLink(pid_).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!executable)
        return Failure(std::string("cannot open the peer's executable: ") + std::strerror(errno));
    if (!isAlive())
        return Failure("the peer process ended while its executable was opened");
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
    std::optional<std::string> text = readToEnd(fd.get(), limit);
    if (!text || !isAlive())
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
    // A status longer than the buffer is cut; what is read (TracerPid, Uid) comes near its top.
    const std::optional<std::size_t> got = preadFull(status_.get(), text.data(), text.size(), 0);
    if (!got || *got == 0)
        return std::nullopt;
    text.resize(*got);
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

std::optional<NamespaceId> PeerProcess::userNamespace() const
{
    auto space = namespaceAt(recordPath(pid_, "ns/user"));
    if (!space || !isAlive())
        return std::nullopt;
    return space;
}

}  // namespace vorn
