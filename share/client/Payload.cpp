#include "share/session/ShareSender.h"

#include "platform/posix/FileDescriptor.h"
#include "platform/posix/Io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

struct Payload::Source {
    Bytes bytes;
    FileDescriptor fd;
    std::uint64_t fileSize = 0;
};

namespace {

// True when the file still ends at `size`: a file that grew since it was opened would send
// more than was checked against the limit, or, cut at `size`, a body that isn't the file.
bool endsAt(int fd, std::uint64_t size)
{
    char probe = 0;
    const std::optional<std::size_t> got = preadFull(fd, &probe, 1, size);
    return got && *got == 0;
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
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return std::nullopt;
    auto source = std::make_shared<Source>();
    source->fd = std::move(fd);
    struct stat info { };
    if (fstat(source->fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    source->fileSize = static_cast<std::uint64_t>(info.st_size);
    Payload payload;
    payload.source_ = std::move(source);
    return payload;
}

std::uint64_t Payload::size() const
{
    return source_->fd ? source_->fileSize : source_->bytes.size();
}

std::optional<std::size_t> Payload::readAt(std::uint64_t offset, char* into, std::size_t capacity) const
{
    auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, size() - std::min(offset, size())));
    if (wanted == 0)
        return 0;
    if (!source_->fd) {
        std::memcpy(into, source_->bytes.data() + offset, wanted);
        return wanted;
    }
    auto got = preadFull(source_->fd.get(), into, wanted, offset);
    // No byte where one was due: the file shrank, or can't be read any more.
    if (!got || *got == 0)
        return std::nullopt;
    auto end = offset + *got;
    if (end == source_->fileSize && !endsAt(source_->fd.get(), end))
        return std::nullopt;
    return got;
}

std::optional<Bytes> Payload::readAll() const
{
    Bytes bytes(static_cast<std::size_t>(size()), '\0');
    for (std::size_t at = 0; at < bytes.size();) {
        auto got = readAt(at, bytes.data() + at, bytes.size() - at);
        if (!got)
            return std::nullopt;
        at += *got;
    }
    return bytes;
}

}  // namespace vorn
