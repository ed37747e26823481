/*
 * Runs a read function in a forked child and brings its optional strings back through a pipe, so
 * that threads the function starts end with the child and not in this process. A ChildRead owns
 * the child's pid and the pipe's read end: start() creates both, finish() collects the values and
 * reaps the child, and dropping the object earlier kills it. handOver() and takeHandedOver() carry
 * a running read across an exec by way of an environment variable. The file also holds helpers
 * that count threads and cap the address space.
 */
#include "platform/confine/ReadInChild.h"

#include "platform/confine/EveryThread.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/posix/Io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace vorn {
namespace {

// One value: a presence byte, then for a present value its length (8 bytes) and its bytes.
std::string encode(const OptionalValues& values)
{
    // The length is in native byte order, as both ends run on the same machine. {"ab", absent}
    // takes 12 bytes: 1, eight for the length 2, "ab", then 0. A present empty string stays
    // distinct from an absent one.
    std::string out;
    for (const std::optional<std::string>& value : values) {
        out.push_back(value ? 1 : 0);
        if (!value)
            continue;
        std::uint64_t length = value->size();
        out.append(reinterpret_cast<const char*>(&length), sizeof length);
        out += *value;
    }
    return out;
}

// Gives `count` entries whatever the input. Input that ends between values leaves the rest absent;
// input cut inside a value makes all of them absent, so no partial result passes for a whole one.
OptionalValues decode(const std::string& in, std::size_t count)
{
    OptionalValues values(count);
    std::size_t at = 0;
    for (std::size_t i = 0; i < count && at < in.size(); ++i) {
        if (in[at++] == 0)
            continue;
        std::uint64_t length = 0;
        if (in.size() - at < sizeof length)
            return OptionalValues(count);
        std::memcpy(&length, in.data() + at, sizeof length);
        at += sizeof length;
        // `at` never exceeds the size, so this subtraction cannot wrap, whereas `at + length`
        // could with a huge length.
        if (in.size() - at < length)
            return OptionalValues(count);
        values[i] = in.substr(at, length);
        at += length;
    }
    return values;
}

}  // namespace

std::size_t threadCount()
{
    return threadIds().size();
}

bool limitAddressSpaceGrowth(std::size_t bytes)
{
    // The first field of statm: the address space's size, in pages.
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    if (!statm)
        return false;
    unsigned long long pages = 0;
    const bool read = std::fscanf(statm, "%llu", &pages) == 1;
    std::fclose(statm);
    rlimit limit {};
    if (!read || ::getrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    // The cap is today's size plus `bytes`: 1000 pages of 4096 bytes and 1,000,000 more give
    // 5,096,000. It is held to the present hard limit, which an unprivileged process may not
    // raise.
    const rlim_t wanted = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + bytes;
    // Lowered for good: the hard limit too.
    limit.rlim_cur = limit.rlim_max = std::min(wanted, limit.rlim_max);
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

ChildRead::ChildRead(pid_t pid, FileDescriptor fromChild)
    : pid_(pid)
    , fromChild_(std::move(fromChild))
{
}

ChildRead::ChildRead(ChildRead&& other) noexcept
    : pid_(std::exchange(other.pid_, -1))
    , fromChild_(std::move(other.fromChild_))
{
}

ChildRead& ChildRead::operator=(ChildRead&& other) noexcept
{
    if (this != &other) {
        // The child held so far is killed and reaped first; overwriting its pid would leave it
        // running with nobody to wait for it.
        stop();
        pid_ = std::exchange(other.pid_, -1);
        fromChild_ = std::move(other.fromChild_);
    }
    return *this;
}

ChildRead::~ChildRead()
{
    stop();
}

void ChildRead::stop()
{
    fromChild_.reset();
    // Setting pid_ to -1 makes a second stop(), or one on a moved-from object, do nothing.
    pid_t child = std::exchange(pid_, -1);
    // This guard is vital: kill() with -1 would signal every process this one may signal.
    if (child <= 0)
        return;
    ::kill(child, SIGKILL);
    // SIGKILL makes the wait short, and waiting leaves no zombie; a signal that interrupts it just
    // starts it again.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
}

std::optional<ChildRead> ChildRead::start(const std::function<OptionalValues()>& read)
{
    int fds[2];
    // fork() copies only the calling thread, so a lock held by another thread would stay locked in
    // the child for good. A count of 0, from an unreadable /proc, is refused as well.
    if (threadCount() != 1 || ::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    FileDescriptor fromChild(fds[0]);
    // The parent's copy of the write end must close when start() returns; otherwise finish() would
    // never see the end of the data.
    FileDescriptor toParent(fds[1]);
    pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        // With the child's copy of the read end closed, writing fails once the parent's end is
        // gone, instead of blocking on a full pipe.
        fromChild.reset();
        // _exit: the parent's buffered output and exit handlers are the parent's.
        ::_exit(writeAll(toParent.get(), encode(read())) ? 0 : 1);
    }
    return ChildRead(child, std::move(fromChild));
}

// Reads to the end before waiting, since a child with more data than the pipe holds cannot exit
// until it is read. Call it once for each started child: it gives up both the pipe and the pid.
OptionalValues ChildRead::finish(std::size_t count)
{
    // A failed read gives nothing, and nothing decodes as no values.
    const std::string received = readToEnd(fromChild_.get()).value_or(std::string());
    fromChild_.reset();
    int status = 0;
    pid_t child = std::exchange(pid_, -1);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    // A child that was killed or exited with an error yields `count` absent values, even if some
    // data arrived.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return OptionalValues(count);
    return decode(received, count);
}

void ChildRead::handOver(const char* variable)
{
    ::fcntl(fromChild_.get(), F_SETFD, 0);
    ::setenv(variable, (std::to_string(fromChild_.get()) + " " + std::to_string(pid_)).c_str(), 1);
}

void ChildRead::keepFromExec(const char* variable)
{
    ::fcntl(fromChild_.get(), F_SETFD, FD_CLOEXEC);
    ::unsetenv(variable);
}

std::optional<ChildRead> ChildRead::takeHandedOver(const char* variable)
{
    const char* value = std::getenv(variable);
    if (!value)
        return std::nullopt;
    int fd = -1;
    pid_t pid = -1;
    int consumed = 0;
    // %n records where parsing stopped, so trailing text is refused: "7 1234" passes and "7 1234x"
    // does not. The value is parsed before unsetenv(), which may invalidate the pointer.
    const bool parsed = std::sscanf(value, "%d %d%n", &fd, &pid, &consumed) == 2 && value[consumed] == '\0';
    ::unsetenv(variable);
    if (!parsed || fd < 0 || pid <= 0)
        return std::nullopt;
    // Only a pipe, and only from a child of this process: one that has not been waited for.
    struct stat status { };
    // WNOWAIT leaves the child to be reaped by finish() or stop(), and WNOHANG keeps the check
    // from blocking while it still runs. For a pid that is not a child of this process, waitid()
    // fails.
    siginfo_t info {};
    if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)
        || ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return std::nullopt;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return ChildRead(pid, FileDescriptor(fd));
}

std::optional<OptionalValues> readInChildProcess(std::size_t count, const std::function<OptionalValues()>& read,
                                                 const std::function<void()>& meanwhile)
{
    // No result at all means the child could not be started; a child that failed later gives
    // `count` absent values instead.
    auto child = ChildRead::start(read);
    if (!child)
        return std::nullopt;
    // Runs after the fork, so threads it starts do not exist in the child.
    if (meanwhile)
        meanwhile();
    return child->finish(count);
}

}  // namespace vorn
