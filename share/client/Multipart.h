#pragma once

#include "share/session/ShareSender.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// The multipart/form-data bodies of the three upload endpoints: one text field, one file
// part named "file", the close delimiter. The in-memory and the streamed form share the
// head and the close below, so the same fields give the same bytes either way.

inline constexpr std::size_t kMultipartChunkBytes = 1024 * 1024;

// "vorn-share-" and a new random UUID in upper case: 47 characters, new on every call.
std::string makeBoundary();

// The request's Content-Type for a body delimited by `boundary`.
std::string multipartContentType(std::string_view boundary);

// A field value or file name made safe to stand between the quotes of a part header or on
// its own line: well-formed UTF-8 (each ill-formed sequence U+FFFD, as the chat message
// writes the same name), then double quote becomes an apostrophe, CR and LF become spaces.
// Without it a name could end the header and write parts of its own into the body.
std::string cleanedPartText(std::string_view text);

// Everything before the file's bytes: the text field, then the file part's headers.
// `value` and `filename` are cleaned here.
std::string multipartHead(std::string_view boundary, std::string_view fieldName, std::string_view value,
                          std::string_view filename, std::string_view contentType);
// Everything after the file's bytes.
std::string multipartClose(std::string_view boundary);

// The whole body in memory.
Bytes buildMultipartBody(std::string_view boundary, std::string_view fieldName, std::string_view value,
                         std::string_view filename, std::string_view contentType, std::string_view fileBytes);
// The same, reading the payload straight into a body buffer sized up front, so the payload
// is in memory once. Nothing when the payload can't be read whole.
std::optional<Bytes> buildMultipartBody(std::string_view boundary, std::string_view fieldName,
                                        std::string_view value, std::string_view filename,
                                        std::string_view contentType, const Payload& file);

// Streams the attachment body for `file` into `destinationFd`, an open, empty file that
// the caller owns (see TemporaryBodyFile): field "filename", the cleaned file name, the
// MIME type of the name's extension. At most one chunk of the file is in memory at a
// time. False when the source can't be opened or read, or the destination can't be
// written; the caller discards the destination then.
bool writeMultipartFile(const ShareSender::SharedFile& file, std::string_view boundary, int destinationFd);

// The user's temporary directory: $TMPDIR when set and not empty, else /tmp.
std::string temporaryDirectory();

// The attachment upload's body file: "vorn-share-<UUID>.multipart" in the temporary
// directory, created exclusively with mode 0600 (no existing file or link is reused) and
// unlinked at once. Only the open descriptor keeps it alive, so it is gone when the
// upload ends, however the process ends.
class TemporaryBodyFile {
public:
    static std::optional<TemporaryBodyFile> create();

    TemporaryBodyFile(TemporaryBodyFile&& other) noexcept;
    TemporaryBodyFile& operator=(TemporaryBodyFile&&) = delete;
    TemporaryBodyFile(const TemporaryBodyFile&) = delete;
    ~TemporaryBodyFile();

    int fd() const { return fd_; }

private:
    TemporaryBodyFile(int fd, std::string pathStillLinked);

    int fd_ = -1;
    // Set only when the name could not be removed right after creation.
    std::string pathStillLinked_;
};

}  // namespace vorn
