#pragma once

// The loops around read(), pread() and write() that every caller would otherwise write again:
// each goes on after an interruption (EINTR) and after a partial transfer. On failure errno
// says why.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// Writes every byte of `data`. False when a write fails (errno set) or writes nothing.
bool writeAll(int fd, const void* data, std::size_t size);
inline bool writeAll(int fd, std::string_view data)
{
    return writeAll(fd, data.data(), data.size());
}

// One read of at most `count` bytes, repeated only when interrupted: what a caller wants that
// looks at each piece as it comes. Zero at the end of the file; nullopt when the read fails
// (errno set).
std::optional<std::size_t> readSome(int fd, void* into, std::size_t count);

// writeAll for a connected socket: a peer that has gone gives EPIPE, never SIGPIPE.
bool sendAll(int socket, const void* data, std::size_t size);

// Reads until `into` holds `count` bytes or the file ends. The number read, short only at the
// end of the file; nullopt when a read fails (errno set).
std::optional<std::size_t> readFull(int fd, void* into, std::size_t count);
// The same from `offset`, leaving the descriptor's own offset where it was.
std::optional<std::size_t> preadFull(int fd, void* into, std::size_t count, std::uint64_t offset);

// Exactly `count` bytes, or false: a failed read (errno set) or a file that ends before
// (errno 0).
bool readExactly(int fd, void* into, std::size_t count);
bool preadExactly(int fd, void* into, std::size_t count, std::uint64_t offset);

// Everything up to the end of the file. Nullopt when a read fails (errno set) or when more
// than `limit` bytes come (errno EFBIG); no more than `limit` + one buffer is ever held.
std::optional<std::string> readToEnd(int fd, std::size_t limit = std::numeric_limits<std::size_t>::max());

// Waits until `fd` is ready for `events` (poll's POLLIN, POLLOUT), or has an error or a hang-up
// to report. False, with errno ETIMEDOUT, when it was not ready by the deadline (a deadline
// already past still looks once); false with poll's errno when waiting fails.
bool waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline);

// waitReady for something to read (or the end).
bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline);

// readToEnd for a pipe or socket whose writer may stall: nullopt (errno ETIMEDOUT) when the
// end has not come by the deadline.
std::optional<std::string> readToEndBefore(int fd, std::chrono::steady_clock::time_point deadline, std::size_t limit);

}  // namespace vorn
