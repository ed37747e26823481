#include "devservice/MultipartParser.h"

#include <algorithm>
#include <utility>

namespace vorn::devservice {

namespace {

constexpr std::string_view crlf = "\r\n";
constexpr std::string_view formDataPrefix = "multipart/form-data; boundary=";
constexpr std::string_view fileDispositionPrefix = "Content-Disposition: form-data; name=\"file\"; filename=\"";
constexpr std::string_view contentTypePrefix = "Content-Type: ";

// Characters a boundary may hold without quoting (the "bcharsnospace" of MIME).
bool isBoundaryChar(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        return true;
    return std::string_view("'()+_,-./:=?").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> multipartBoundary(std::string_view contentType)
{
    if (!contentType.starts_with(formDataPrefix))
        return std::nullopt;
    std::string_view boundary = contentType.substr(formDataPrefix.size());
    if (boundary.empty() || boundary.size() > 70)
        return std::nullopt;
    if (!std::all_of(boundary.begin(), boundary.end(), isBoundaryChar))
        return std::nullopt;
    return std::string(boundary);
}

StrictMultipartParser::StrictMultipartParser(std::string boundary, std::string textField, FileSink sink)
    : boundary_(std::move(boundary))
    , textField_(std::move(textField))
    , delimiter_("\r\n--" + boundary_)
    , sink_(std::move(sink))
{
}

bool StrictMultipartParser::feed(std::string_view bytes)
{
    if (state_ == State::Failed)
        return false;
    pending_.append(bytes);
    while (step()) { }
    return state_ != State::Failed;
}

bool StrictMultipartParser::finish()
{
    if (state_ == State::Failed)
        return false;
    if (state_ != State::Done)
        return fail("the body ends before its close delimiter");
    return true;
}

bool StrictMultipartParser::fail(std::string why)
{
    state_ = State::Failed;
    error_ = std::move(why);
    pending_.clear();
    return false;
}

bool StrictMultipartParser::step()
{
    switch (state_) {
    case State::Opening: {
        // Refuse a preamble at its first byte rather than after a whole line of it.
        std::string opening = "--" + boundary_ + "\r\n";
        std::size_t n = std::min(opening.size(), pending_.size());
        if (pending_.compare(0, n, opening, 0, n) != 0)
            return fail("the body must begin with \"--\" and the boundary");
        if (pending_.size() < opening.size())
            return false;
        pending_.erase(0, opening.size());
        state_ = State::FieldDisposition;
        return true;
    }
    case State::FieldDisposition:
    case State::FieldBlank:
    case State::FileDisposition:
    case State::FileContentType:
    case State::FileBlank: {
        std::string line;
        if (!takeLine(line))
            return false;
        return acceptLine(line);
    }
    case State::FieldValue:
    case State::FileData:
        return takeData();
    case State::AfterFieldDelimiter:
        return takeAfterFieldDelimiter();
    case State::CloseTail:
        return takeCloseTail();
    case State::Done:
        if (!pending_.empty())
            return fail("bytes follow the close delimiter");
        return false;
    case State::Failed:
        return false;
    }
    return false;
}

bool StrictMultipartParser::takeLine(std::string& line)
{
    std::size_t end = pending_.find(crlf);
    if (end == std::string::npos) {
        if (pending_.size() > maxLineBytes)
            return fail("a part header line is too long");
        return false;
    }
    if (end > maxLineBytes)
        return fail("a part header line is too long");
    line = pending_.substr(0, end);
    pending_.erase(0, end + crlf.size());
    return true;
}

bool StrictMultipartParser::acceptLine(const std::string& line)
{
    switch (state_) {
    case State::FieldDisposition:
        if (line != "Content-Disposition: form-data; name=\"" + textField_ + "\"")
            return fail("the first part must be the text field \"" + textField_ + "\" and nothing else");
        state_ = State::FieldBlank;
        return true;
    case State::FieldBlank:
        if (!line.empty())
            return fail("the text field has a header besides Content-Disposition");
        state_ = State::FieldValue;
        return true;
    case State::FileDisposition:
        // The name runs to the line's last quote: the share tool writes meeting file names
        // unchanged, quotes included.
        if (!line.starts_with(fileDispositionPrefix) || line.size() < fileDispositionPrefix.size() + 1 || line.back() != '"')
            return fail("the second part must be the file part \"file\" with a filename");
        filename_ = line.substr(fileDispositionPrefix.size(), line.size() - fileDispositionPrefix.size() - 1);
        if (filename_.empty())
            return fail("the file part has an empty filename");
        state_ = State::FileContentType;
        return true;
    case State::FileContentType:
        if (!line.starts_with(contentTypePrefix) || line.size() == contentTypePrefix.size())
            return fail("the file part must have a Content-Type header right after Content-Disposition");
        fileContentType_ = line.substr(contentTypePrefix.size());
        state_ = State::FileBlank;
        return true;
    case State::FileBlank:
        if (!line.empty())
            return fail("the file part has a header besides Content-Disposition and Content-Type");
        state_ = State::FileData;
        return true;
    default:
        return fail("internal parser state error");
    }
}

bool StrictMultipartParser::takeData()
{
    std::size_t end = pending_.find(delimiter_);
    // Without a delimiter in sight, everything but a possible start of one is content.
    std::size_t contentBytes = end != std::string::npos ? end
        : pending_.size() >= delimiter_.size()          ? pending_.size() - (delimiter_.size() - 1)
                                                        : 0;
    std::string_view content(pending_.data(), contentBytes);
    if (state_ == State::FieldValue) {
        if (textValue_.size() + content.size() > maxTextValueBytes)
            return fail("the text field is too long");
        textValue_.append(content);
    } else {
        if (!content.empty() && !sink_(content))
            return fail("the file could not be stored");
        fileSize_ += content.size();
    }
    if (end == std::string::npos) {
        pending_.erase(0, contentBytes);
        return false;
    }
    pending_.erase(0, end + delimiter_.size());
    state_ = state_ == State::FieldValue ? State::AfterFieldDelimiter : State::CloseTail;
    return true;
}

bool StrictMultipartParser::takeAfterFieldDelimiter()
{
    if (pending_.size() < 2)
        return false;
    if (pending_.starts_with("--"))
        return fail("the body has no file part");
    if (!pending_.starts_with(crlf))
        return fail("a boundary line after the text field holds more than the boundary");
    pending_.erase(0, 2);
    state_ = State::FileDisposition;
    return true;
}

bool StrictMultipartParser::takeCloseTail()
{
    constexpr std::string_view tail = "--\r\n";
    std::size_t n = std::min(tail.size(), pending_.size());
    if (pending_.compare(0, n, tail.data(), n) != 0) {
        if (pending_.front() == '\r')
            return fail("a part follows the file part");
        return fail("the close delimiter must be \"--\", the boundary, \"--\" and CRLF");
    }
    if (pending_.size() < tail.size())
        return false;
    pending_.erase(0, tail.size());
    state_ = State::Done;
    return true;
}

}  // namespace vorn::devservice
