#include "wakehelper/Listener.h"

#include "wakehelper/Connection.h"
#include "wakehelper/ListenerDelegate.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace vorn {

namespace {

constexpr int kBacklog = 128;

std::string systemError(std::string_view what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// What systemd passed (LISTEN_PID, LISTEN_FDS), as sd_listen_fds reads it; the variables are
// cleared either way, so nothing the helper starts could take them for its own. An empty
// descriptor when nothing was passed; a failure when what was passed is unusable.
Result<FileDescriptor> takePassedSocket()
{
    const int passed = sd_listen_fds(1);
    if (passed < 0)
        return Failure(std::string("cannot take the sockets systemd passed: ") + std::strerror(-passed));
    if (passed == 0)
        return FileDescriptor();
    if (passed != 1)
        return Failure("systemd passed " + std::to_string(passed) + " sockets; the socket unit must listen on exactly one");
    const int fd = SD_LISTEN_FDS_START;
    if (sd_is_socket_unix(fd, SOCK_STREAM, 1, nullptr, 0) <= 0)
        return Failure("the socket systemd passed is not a listening Unix stream socket");
    return FileDescriptor(fd);
}

bool someoneListensAt(const sockaddr_un& address)
{
    FileDescriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return probe && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Every piece a client writes then carries the writer's pid: a call counts only when the
// admitted process itself wrote it. Set before the socket listens, so that it holds for every
// connection; a connection made earlier (to a socket passed without it) names no writers.
Result<void> askForWriters(int fd)
{
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0)
        return {};
    return Failure(systemError("cannot ask for the writers' credentials"));
}

bool addressOf(const std::string& name, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (name.empty() || name.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    return true;
}

// The socket is made listening under a name of its own and then renamed into place, so that
// whoever sees the path can connect, and a stale socket is replaced in one step.
Result<FileDescriptor> bindSocket(const std::filesystem::path& path)
{
    const std::string& name = path.native();
    const std::string fresh = name + ".new-" + std::to_string(::getpid());
    sockaddr_un address {};
    sockaddr_un freshAddress {};
    if (!addressOf(name, address) || !addressOf(fresh, freshAddress))
        return Failure("the socket path must be 1 to " + std::to_string(sizeof address.sun_path - 12) + " bytes long");

    // A socket left by a helper that ended is replaced; a live helper, or any other file, is not.
    struct stat existing { };
    if (::lstat(name.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode))
            return Failure(name + " exists and is not a socket");
        if (someoneListensAt(address))
            return Failure("a helper is already serving at " + name);
    }

    FileDescriptor listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listening)
        return Failure(systemError("socket"));
    if (Result<void> asked = askForWriters(listening.get()); !asked)
        return Failure(std::move(asked).error());
    ::unlink(fresh.c_str());
    if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&freshAddress), sizeof freshAddress) != 0)
        return Failure(systemError("cannot bind " + fresh));
    // Every user's copy of the host application must be able to connect; the requirement,
    // not the file mode, decides who is served.
    if (::chmod(fresh.c_str(), 0666) != 0 || ::listen(listening.get(), kBacklog) != 0
        || ::rename(fresh.c_str(), name.c_str()) != 0) {
        Failure failure(systemError("cannot listen at " + name));
        ::unlink(fresh.c_str());
        return failure;
    }
    return listening;
}

}  // namespace

Result<std::unique_ptr<Listener>> Listener::forService(const std::filesystem::path& socketPath)
{
    Result<FileDescriptor> listening = takePassedSocket();
    if (listening && *listening) {
        if (Result<void> asked = askForWriters(listening->get()); !asked)
            return Failure(std::move(asked).error());
    } else if (listening) {
        listening = bindSocket(socketPath);
    }
    if (!listening)
        return Failure(std::move(listening).error());
    return std::unique_ptr<Listener>(new Listener(std::move(*listening)));
}

void Listener::setConnectionCodeSigningRequirement(SignatureCheckChild signatures, NamespaceId systemNamespace)
{
    requirement_ = std::make_shared<const CallerCheck>(std::move(signatures), systemNamespace);
}

bool Listener::resume()
{
    resumed_ = requirement_ && delegate_;
    return resumed_;
}

int Listener::run()
{
    if (!resumed_)
        return 1;
    for (;;) {
        // While every place is taken, new clients wait in the backlog, in the order they came.
        slots_->waitForRoom();
        FileDescriptor client(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client) {
            accept(std::move(client));
            continue;
        }
        switch (errno) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case EAGAIN:
            continue;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            // Out of resources for now: waiting lets running connections end and free them.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        default:
            return 1;
        }
    }
}

void Listener::accept(FileDescriptor client)
{
    auto connection = std::make_shared<Connection>(std::move(client), requirement_, slots_);
    (void)delegate_->startServing(*this, *connection);
}

}  // namespace vorn
