#include "share/session/ShareSender.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

struct Payload::Source {
    Bytes bytes;
    int fd = -1;
    std::uint64_t fileSize = 0;

    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source()
    {
        if (fd >= 0)
            close(fd);
    }
};

namespace {

ssize_t preadRetrying(int fd, char* into, std::size_t count, std::uint64_t offset)
{
    ssize_t got = 0;
    do {
        got = pread(fd, into, count, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got;
}

// True when the file still ends at `size`: a file that grew since it was opened would send
// more than was checked against the limit, or, cut at `size`, a body that isn't the file.
bool endsAt(int fd, std::uint64_t size)
{
    char probe = 0;
    return preadRetrying(fd, &probe, 1, size) == 0;
}

}  // namespace

Payload Payload::fromBytes(Bytes bytes)
{
    Payload payload;
    auto source = std::make_shared<Source>();
    source->bytes = std::move(bytes);
    payload.source_ = std::move(source);
    return payload;
}

std::optional<Payload> Payload::fromFile(const std::string& path)
{
    // O_NONBLOCK keeps a FIFO from hanging the open; only regular files are taken.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    auto source = std::make_shared<Source>();
    source->fd = fd;
    struct stat info { };
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    source->fileSize = static_cast<std::uint64_t>(info.st_size);
    Payload payload;
    payload.source_ = std::move(source);
    return payload;
}

std::uint64_t Payload::size() const
{
    return source_->fd >= 0 ? source_->fileSize : source_->bytes.size();
}

std::optional<std::size_t> Payload::readAt(std::uint64_t offset, char* into, std::size_t capacity) const
{
    auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, size() - std::min(offset, size())));
    if (wanted == 0)
        return 0;
    if (source_->fd < 0) {
        std::memcpy(into, source_->bytes.data() + offset, wanted);
        return wanted;
    }
    auto got = preadRetrying(source_->fd, into, wanted, offset);
    // No byte where one was due: the file shrank, or can't be read any more.
    if (got <= 0)
        return std::nullopt;
    auto end = offset + static_cast<std::uint64_t>(got);
    if (end == source_->fileSize && !endsAt(source_->fd, end))
        return std::nullopt;
    return static_cast<std::size_t>(got);
}

}  // namespace vorn
