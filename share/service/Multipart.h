#pragma once

#include "platform/http/HttpTransfer.h"
#include "share/core/ShareItem.h"
#include "share/service/Payload.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// The multipart/form-data bodies of the three upload endpoints: one text field, one file
// part named "file", the close delimiter. MultipartBody below is the one writer of that
// format; every upload streams it.

// "vorn-share-" and a new random UUID in upper case: 47 characters, new on every call.
std::string makeBoundary();

// The request's Content-Type for a body delimited by `boundary`.
std::string multipartContentType(std::string_view boundary);

// A field value or file name made safe to stand between the quotes of a part header or on
// its own line: cleanedText (so CR and LF become a space, as in the chat message that names
// the same file), then double quote becomes an apostrophe. Without it a name could end the
// header and write parts of its own into the body.
std::string cleanedPartText(std::string_view text);

// Everything before the file's bytes: the text field, then the file part's headers.
// `value` and `filename` are cleaned here.
std::string multipartHead(std::string_view boundary, std::string_view fieldName, std::string_view value,
                          std::string_view filename, std::string_view contentType);
// Everything after the file's bytes.
std::string multipartClose(std::string_view boundary);

// One upload's body, made while it is sent: the head, the payload read from its open file
// (or its bytes in memory, not copied), then the close. The length is known before the
// first byte. A payload file that is no longer as it was opened (its size, its times) stops
// the body before its close, so the service never gets a complete body that isn't the
// checked file; one known to be unfit (see Payload::problemBeforeSending) gives no byte.
class MultipartBody final : public HttpBodySource {
public:
    MultipartBody(std::string_view boundary, std::string_view fieldName, std::string_view value, std::string_view filename,
                  std::string_view contentType, Payload payload);

    std::uint64_t length() const override;
    std::optional<std::size_t> read(char* into, std::size_t capacity) override;

    // The payload's bytes, the size checked against the upload's limit.
    std::uint64_t payloadSize() const { return payload_.size(); }
    // Why the payload can't be sent whole: known before the first byte, or found while
    // reading it. Nothing while it can.
    std::optional<PayloadProblem> payloadProblem() const { return payloadProblem_; }

private:
    std::string head_;
    Payload payload_;
    std::string close_;
    std::uint64_t offset_ = 0;
    std::optional<PayloadProblem> payloadProblem_;
};

// The attachment upload's body for `file`, read from the file as it is sent: field
// "filename", the cleaned file name, the MIME type of the name's extension. Nothing when
// the file is not a regular file that can be opened for reading.
std::optional<MultipartBody> attachmentBody(const SharedFile& file, std::string_view boundary);

}  // namespace vorn
