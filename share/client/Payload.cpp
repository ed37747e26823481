#include "share/session/ShareSender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

struct Payload::Source {
    Bytes bytes;
    int fd = -1;
    std::uint64_t fileSize = 0;

    ~Source()
    {
        if (fd >= 0)
            close(fd);
    }
};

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
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
    auto start = body.size();
    body.resize(start + source_->fileSize);
    std::uint64_t done = 0;
    while (done < source_->fileSize) {
        auto got = pread(source_->fd, body.data() + start + done, source_->fileSize - done, static_cast<off_t>(done));
        if (got <= 0) {
            body.resize(start);
            return false;
        }
        done += static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace vorn
