#include "share/client/Multipart.h"

#include "platform/mime/ContentType.h"
#include "platform/uuid/Uuid.h"
#include "share/session/OutsideText.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

namespace {

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Copies what is left of `from` to the end of `to`, a chunk at a time, until the source
// reports its end. The kernel copies when it can, which keeps the bytes out of this
// process; when it can't for these two files, the copy goes through one chunk buffer.
bool copyToEnd(int from, int to)
{
    for (;;) {
        auto copied = copy_file_range(from, nullptr, to, nullptr, kMultipartChunkBytes, 0);
        if (copied == 0)
            return true;
        if (copied > 0)
            continue;
        if (errno == EINTR)
            continue;
        // Not possible between these files (another file system, an old kernel, ...), or
        // a real fault, which the plain copy below meets again and reports. Both offsets
        // have moved by exactly what was copied, so the plain copy carries on from there.
        break;
    }
    auto chunk = std::make_unique_for_overwrite<char[]>(kMultipartChunkBytes);
    for (;;) {
        auto got = read(from, chunk.get(), kMultipartChunkBytes);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!writeAll(to, std::string_view(chunk.get(), static_cast<std::size_t>(got))))
            return false;
    }
}

class OpenFile {
public:
    explicit OpenFile(int fd)
        : fd_(fd)
    {
    }
    ~OpenFile()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string makeBoundary()
{
    return "vorn-share-" + newUuidString();
}

std::string multipartContentType(std::string_view boundary)
{
    return "multipart/form-data; boundary=" + std::string(boundary);
}

std::string cleanedPartText(std::string_view text)
{
    std::string cleaned = wellFormedUtf8(text);
    for (auto& c : cleaned) {
        if (c == '"')
            c = '\'';
        else if (c == '\r' || c == '\n')
            c = ' ';
    }
    return cleaned;
}

std::string multipartHead(std::string_view boundary, std::string_view fieldName, std::string_view value,
                          std::string_view filename, std::string_view contentType)
{
    std::string head;
    head.reserve(256 + 2 * boundary.size() + value.size() + filename.size());
    head.append("--").append(boundary).append("\r\n");
    head.append("Content-Disposition: form-data; name=\"").append(fieldName).append("\"\r\n");
    head.append("\r\n");
    head.append(cleanedPartText(value)).append("\r\n");
    head.append("--").append(boundary).append("\r\n");
    head.append("Content-Disposition: form-data; name=\"file\"; filename=\"")
        .append(cleanedPartText(filename))
        .append("\"\r\n");
    head.append("Content-Type: ").append(contentType).append("\r\n");
    head.append("\r\n");
    return head;
}

std::string multipartClose(std::string_view boundary)
{
    return "\r\n--" + std::string(boundary) + "--\r\n";
}

Bytes buildMultipartBody(std::string_view boundary, std::string_view fieldName, std::string_view value,
                         std::string_view filename, std::string_view contentType, std::string_view fileBytes)
{
    auto head = multipartHead(boundary, fieldName, value, filename, contentType);
    auto close = multipartClose(boundary);
    Bytes body;
    body.reserve(head.size() + fileBytes.size() + close.size());
    body.append(head).append(fileBytes).append(close);
    return body;
}

std::optional<Bytes> buildMultipartBody(std::string_view boundary, std::string_view fieldName,
                                        std::string_view value, std::string_view filename,
                                        std::string_view contentType, const Payload& file)
{
    auto head = multipartHead(boundary, fieldName, value, filename, contentType);
    auto close = multipartClose(boundary);
    Bytes body;
    body.reserve(head.size() + static_cast<std::size_t>(file.size()) + close.size());
    body.append(head);
    if (!file.appendTo(body))
        return std::nullopt;
    body.append(close);
    return body;
}

bool writeMultipartFile(const ShareSender::SharedFile& file, std::string_view boundary, int destinationFd)
{
    // Security-scoped access has no meaning here: the file's own permissions decide.
    if (!file.url.isFileURL())
        return false;
    // O_NONBLOCK: a FIFO put in the file's place must not hang the share; it is refused
    // below like anything else that is not a regular file.
    OpenFile source(open(file.url.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (source.get() < 0)
        return false;
    struct stat info {};
    if (fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;

    auto name = cleanedPartText(file.filename);
    auto type = mimeTypeForExtension(file.url.pathExtension());
    if (!writeAll(destinationFd, multipartHead(boundary, "filename", name, name, type)))
        return false;
    if (!copyToEnd(source.get(), destinationFd))
        return false;
    return writeAll(destinationFd, multipartClose(boundary));
}

std::string temporaryDirectory()
{
    const char* fromEnvironment = std::getenv("TMPDIR");
    if (fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    return "/tmp";
}

std::optional<TemporaryBodyFile> TemporaryBodyFile::create()
{
    auto path = temporaryDirectory() + "/vorn-share-" + newUuidString() + ".multipart";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::nullopt;
    // The name goes at once: from here on nothing of the body is left behind, whether the
    // upload ends, fails, or the process is interrupted or killed.
    if (unlink(path.c_str()) == 0)
        path.clear();
    return TemporaryBodyFile(fd, std::move(path));
}

TemporaryBodyFile::TemporaryBodyFile(int fd, std::string pathStillLinked)
    : fd_(fd)
    , pathStillLinked_(std::move(pathStillLinked))
{
}

TemporaryBodyFile::TemporaryBodyFile(TemporaryBodyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , pathStillLinked_(std::move(other.pathStillLinked_))
{
    other.pathStillLinked_.clear();
}

TemporaryBodyFile::~TemporaryBodyFile()
{
    if (!pathStillLinked_.empty())
        unlink(pathStillLinked_.c_str());
    if (fd_ >= 0)
        close(fd_);
}

}  // namespace vorn
