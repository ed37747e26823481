#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::devservice {

// The boundary of a "multipart/form-data; boundary=..." header value, or nothing when the value
// is not exactly that (other media type, quoted or empty boundary, extra parameters, characters
// a boundary may not hold).
std::optional<std::string> multipartBoundary(std::string_view contentType);

// Reads an upload body of the one shape the share tool writes, and nothing looser:
//
//   --B CRLF
//   Content-Disposition: form-data; name="F" CRLF
//   CRLF
//   value CRLF
//   --B CRLF
//   Content-Disposition: form-data; name="file"; filename="N" CRLF
//   Content-Type: T CRLF
//   CRLF
//   file bytes
//   CRLF --B-- CRLF
//
// with no preamble, no epilogue and no other header or part. The body arrives in pieces of any
// size and the file bytes go straight to the sink, so a file of any size passes through without
// being held in memory. A wrong body is refused at the first byte that shows it; error() says why.
class StrictMultipartParser {
public:
    using FileSink = std::function<bool(std::string_view bytes)>;

    StrictMultipartParser(std::string boundary, std::string textField, FileSink sink);

    // False once the body is known to be wrong or the sink refused bytes; later input is ignored.
    bool feed(std::string_view bytes);
    // To be called after the last byte: true when the body was whole and nothing followed it.
    bool finish();

    bool failed() const { return state_ == State::Failed; }
    const std::string& error() const { return error_; }
    const std::string& textValue() const { return textValue_; }
    const std::string& filename() const { return filename_; }
    const std::string& fileContentType() const { return fileContentType_; }
    std::uint64_t fileSize() const { return fileSize_; }

    // Longest header line, and longest text field value, that are accepted.
    static constexpr std::size_t maxLineBytes = 8 * 1024;
    static constexpr std::size_t maxTextValueBytes = 1024 * 1024;

private:
    enum class State {
        Opening,
        FieldDisposition,
        FieldBlank,
        FieldValue,
        AfterFieldDelimiter,
        FileDisposition,
        FileContentType,
        FileBlank,
        FileData,
        CloseTail,
        Done,
        Failed,
    };

    // Each step consumes from pending_; false means it needs more input (or the body failed).
    bool step();
    bool takeLine(std::string& line);
    bool acceptLine(const std::string& line);
    bool takeData();
    bool takeAfterFieldDelimiter();
    bool takeCloseTail();
    bool fail(std::string why);

    std::string boundary_;
    std::string textField_;
    std::string delimiter_;  // CRLF "--" boundary: what ends a part's content
    FileSink sink_;

    State state_ = State::Opening;
    std::string pending_;
    std::string error_;
    std::string textValue_;
    std::string filename_;
    std::string fileContentType_;
    std::uint64_t fileSize_ = 0;
};

}  // namespace vorn::devservice
