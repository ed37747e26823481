/*
 * Moves bytes through descriptors and sockets until a request is met, turning interruptions and
 * short transfers into another turn of a loop. Reads go through readOnce, on which readFullFrom
 * and readToEndBy build their loops; file writes and socket sends share writeLoop and differ in
 * the call they hand it. Failures come back as false or nullopt with the reason in errno, so a
 * caller must look at errno before its next system call. When a deadline is given, readToEndBy
 * waits in waitReady before it reads.
 */
#include "platform/posix/Io.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace vorn {

namespace {

// One read of at most `count` bytes, at `offset` when one is given, retried while interrupted.
ssize_t readOnce(int fd, char* into, std::size_t count, std::optional<std::uint64_t> offset)
{
    for (;;) {
        const ssize_t got = offset ? ::pread(fd, into, count, static_cast<off_t>(*offset)) : ::read(fd, into, count);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

std::optional<std::size_t> readFullFrom(int fd, void* into, std::size_t count, std::optional<std::uint64_t> offset)
{
    auto* bytes = static_cast<char*>(into);
    std::size_t done = 0;
    while (done < count) {
        // Buffer position and file offset advance together: of 10 bytes at offset 100, a first
        // read of 4 leaves 6 to fetch at offset 104.
        const ssize_t got = readOnce(fd, bytes + done, count - done, offset ? std::optional(*offset + done) : std::nullopt);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

template <typename Write> bool writeLoop(const void* data, std::size_t size, const Write& write)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        // A write that takes nothing must end the loop, because `size` would never shrink.
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool exactly(std::optional<std::size_t> got, std::size_t count)
{
    if (!got)
        return false;
    if (*got == count)
        return true;
    // An early end is no system error, and errno may still hold an older value.
    errno = 0;
    return false;
}

}  // namespace

bool writeAll(int fd, const void* data, std::size_t size)
{
    return writeLoop(data, size, [fd](const char* bytes, std::size_t count) { return ::write(fd, bytes, count); });
}

bool sendAll(int socket, const void* data, std::size_t size)
{
    return writeLoop(data, size,
                     [socket](const char* bytes, std::size_t count) { return ::send(socket, bytes, count, MSG_NOSIGNAL); });
}

std::optional<std::size_t> readSome(int fd, void* into, std::size_t count)
{
    const ssize_t got = readOnce(fd, static_cast<char*>(into), count, std::nullopt);
    if (got < 0)
        return std::nullopt;
    return static_cast<std::size_t>(got);
}

std::optional<std::size_t> readFull(int fd, void* into, std::size_t count)
{
    return readFullFrom(fd, into, count, std::nullopt);
}

std::optional<std::size_t> preadFull(int fd, void* into, std::size_t count, std::uint64_t offset)
{
    return readFullFrom(fd, into, count, offset);
}

bool readExactly(int fd, void* into, std::size_t count)
{
    return exactly(readFull(fd, into, count), count);
}

bool preadExactly(int fd, void* into, std::size_t count, std::uint64_t offset)
{
    return exactly(preadFull(fd, into, count, offset), count);
}

namespace {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

std::optional<std::string> readToEndBy(int fd, Deadline deadline, std::size_t limit)
{
    std::string text;
    std::array<char, 16384> buffer;
    for (;;) {
        // The deadline is one fixed moment for the whole transfer, not a new allowance for each
        // piece.
        if (deadline && !waitReadable(fd, *deadline))
            return std::nullopt;
        const ssize_t got = readOnce(fd, buffer.data(), buffer.size(), std::nullopt);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return text;
        text.append(buffer.data(), static_cast<std::size_t>(got));
        // Exactly `limit` bytes pass, and the loop goes on to look for the end; one more byte
        // fails.
        if (text.size() > limit) {
            errno = EFBIG;
            return std::nullopt;
        }
    }
}

}  // namespace

std::optional<std::string> readToEnd(int fd, std::size_t limit)
{
    return readToEndBy(fd, std::nullopt, limit);
}

std::optional<std::string> readToEndBefore(int fd, std::chrono::steady_clock::time_point deadline, std::size_t limit)
{
    return readToEndBy(fd, deadline, limit);
}

bool waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    // poll() takes an int of milliseconds; a far deadline is waited for in slices.
    constexpr long long kSlice = 60'000;
    for (;;) {
        // Measured anew each turn, so an interruption does not restart the wait. Rounding up keeps
        // 0.4 ms from becoming 0, which would report a timeout early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // With 150 s left the waits are 60, 60 and 30 s. A past deadline becomes 0, since poll()
        // takes a negative timeout as no limit.
        const long long wait = std::clamp<long long>(left.count(), 0, kSlice);
        pollfd entry {fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(wait));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
        // An empty slice is a timeout only if the time left fitted into it; otherwise the next
        // slice follows.
        if (ready == 0 && left.count() <= kSlice) {
            errno = ETIMEDOUT;
            return false;
        }
    }
}

bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline)
{
    return waitReady(fd, POLLIN, deadline);
}

}  // namespace vorn
