#include "share/service/Multipart.h"

#include "platform/mime/ContentType.h"
#include "platform/uuid/Uuid.h"
#include "share/core/OutsideText.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vorn {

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
    std::string cleaned = cleanedText(text);
    std::replace(cleaned.begin(), cleaned.end(), '"', '\'');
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
    head.append("Content-Disposition: form-data; name=\"file\"; filename=\"").append(cleanedPartText(filename)).append("\"\r\n");
    head.append("Content-Type: ").append(contentType).append("\r\n");
    head.append("\r\n");
    return head;
}

std::string multipartClose(std::string_view boundary)
{
    return "\r\n--" + std::string(boundary) + "--\r\n";
}

MultipartBody::MultipartBody(std::string_view boundary, std::string_view fieldName, std::string_view value,
                             std::string_view filename, std::string_view contentType, Payload payload)
    : head_(multipartHead(boundary, fieldName, value, filename, contentType))
    , payload_(std::move(payload))
    , close_(multipartClose(boundary))
    , payloadProblem_(payload_.problemBeforeSending())
{
}

std::uint64_t MultipartBody::length() const
{
    return head_.size() + payload_.size() + close_.size();
}

std::optional<std::size_t> MultipartBody::read(char* into, std::size_t capacity)
{
    if (payloadProblem_)
        return std::nullopt;
    std::size_t given = 0;
    // Copies from `text`, which starts at body offset `start`, what lies at the current offset.
    auto copyText = [&](const std::string& text, std::uint64_t start) {
        if (offset_ < start || offset_ >= start + text.size())
            return;
        auto count = std::min<std::uint64_t>(capacity - given, start + text.size() - offset_);
        std::memcpy(into + given, text.data() + (offset_ - start), count);
        given += count;
        offset_ += count;
    };
    std::uint64_t payloadStart = head_.size();
    std::uint64_t payloadEnd = payloadStart + payload_.size();
    copyText(head_, 0);
    if (given < capacity && offset_ < payloadEnd) {
        PayloadProblem problem = PayloadProblem::unreadable;
        auto got = payload_.readAt(offset_ - payloadStart, into + given, capacity - given, &problem);
        if (!got) {
            payloadProblem_ = problem;
            return std::nullopt;
        }
        given += *got;
        offset_ += *got;
    }
    // The close follows only once the whole payload is out; a short read of the file just
    // ends this piece early.
    if (offset_ >= payloadEnd)
        copyText(close_, payloadEnd);
    return given;
}

std::optional<MultipartBody> attachmentBody(const SharedFile& file, std::string_view boundary)
{
    auto contents = Payload::fromFile(file.path);
    if (!contents)
        return std::nullopt;
    auto name = cleanedPartText(file.name);
    // The part's type is the one the name's extension stands for, as a browser's upload
    // labels a file.
    auto type = mimeTypeForExtension(extensionOf(file.path));
    return MultipartBody(boundary, "filename", name, name, type, std::move(*contents));
}

}  // namespace vorn
