#include "share/session/ShareSender.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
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

// Reads exactly `size` bytes from `fd` at `offset` into `into`; false on an error or an
// early end.
bool readExactly(int fd, char* into, std::uint64_t size, std::uint64_t offset)
{
    std::uint64_t done = 0;
    while (done < size) {
        auto got = pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::uint64_t>(got);
    }
    return true;
}

// Asks for huge pages under a large buffer that is about to be filled. A recording of a
// few hundred megabytes otherwise costs a page fault every 4 KiB, which takes longer than
// reading the file itself. Only a hint: without it the buffer works the same.
void adviseLargePages(char* begin, std::uint64_t length)
{
    constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;
    if (length < 4 * kHugePage)
        return;
    auto first = (reinterpret_cast<std::uintptr_t>(begin) + kHugePage - 1) & ~(kHugePage - 1);
    auto last = (reinterpret_cast<std::uintptr_t>(begin) + length) & ~(kHugePage - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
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
    struct stat info {};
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

bool Payload::appendTo(Bytes& body) const
{
    if (source_->fd < 0) {
        body += source_->bytes;
        return true;
    }
    // The size checked against the limit and the size of the body must be the bytes that
    // go out: a file that shrank or grew since it was opened is not read at all.
    auto start = body.size();
    body.reserve(start + source_->fileSize);
    adviseLargePages(body.data() + start, source_->fileSize);
    body.resize(start + source_->fileSize);
    char probe = 0;
    if (!readExactly(source_->fd, body.data() + start, source_->fileSize, 0)
        || pread(source_->fd, &probe, 1, static_cast<off_t>(source_->fileSize)) != 0) {
        body.resize(start);
        return false;
    }
    return true;
}

}  // namespace vorn
