#include "share/service/Payload.h"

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
    // The file as it was opened.
    struct stat opened { };
    bool givesBytesPastSize = false;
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

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Nothing when the file is as it was opened; a rewrite in place keeps the size but not the
// modification and change times.
std::optional<PayloadProblem> changedSinceOpened(int fd, const struct stat& opened)
{
    struct stat now { };
    if (fstat(fd, &now) != 0)
        return PayloadProblem::unreadable;
    if (now.st_size != opened.st_size || !sameTime(now.st_mtim, opened.st_mtim) || !sameTime(now.st_ctim, opened.st_ctim))
        return PayloadProblem::changed;
    return std::nullopt;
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
    struct stat& info = source->opened;
    if (fstat(source->fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    source->fileSize = static_cast<std::uint64_t>(info.st_size);
    // Files made up as they are read (/proc) report no size at all.
    source->givesBytesPastSize = source->fileSize == 0 && !endsAt(source->fd.get(), 0);
    Payload payload;
    payload.source_ = std::move(source);
    return payload;
}

std::uint64_t Payload::size() const
{
    return source_->fd ? source_->fileSize : source_->bytes.size();
}

std::optional<PayloadProblem> Payload::problemBeforeSending() const
{
    if (source_->givesBytesPastSize)
        return PayloadProblem::notFixedSize;
    return std::nullopt;
}

std::optional<std::size_t> Payload::readAt(std::uint64_t offset, char* into, std::size_t capacity, PayloadProblem* problem) const
{
    auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, size() - std::min(offset, size())));
    if (wanted == 0)
        return 0;
    if (!source_->fd) {
        std::memcpy(into, source_->bytes.data() + offset, wanted);
        return wanted;
    }
    auto fail = [&](PayloadProblem why) -> std::optional<std::size_t> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    const int fd = source_->fd.get();
    auto got = preadFull(fd, into, wanted, offset);
    if (!got)
        return fail(PayloadProblem::unreadable);
    // No byte where one was due: the file shrank, or, unchanged, never had them.
    if (*got == 0)
        return fail(changedSinceOpened(fd, source_->opened).value_or(PayloadProblem::notFixedSize));
    // The last piece: the file must still end here and be unwritten since it was opened, or
    // the service would get a complete body that is part one file, part another.
    auto end = offset + *got;
    if (end == source_->fileSize) {
        auto changed = changedSinceOpened(fd, source_->opened);
        if (!changed && !endsAt(fd, end))
            changed = PayloadProblem::notFixedSize;
        if (changed)
            return fail(*changed);
    }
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

bool Payload::isJpeg() const
{
    char start[3] = {};
    auto got = readAt(0, start, sizeof start);
    return got && *got == sizeof start && std::string_view(start, sizeof start) == "\xFF\xD8\xFF";
}

}  // namespace vorn
