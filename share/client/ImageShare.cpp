#include "share/client/Multipart.h"
#include "share/client/PerformRequest.h"
#include "share/client/PreparedRequest.h"
#include "share/client/UploadRequest.h"
#include "share/session/Messages.h"
#include "share/session/ShareSender.h"

namespace vorn {

namespace {

// Decimal: 8,000,000 bytes are sent, one more is refused.
constexpr std::uint64_t kImageLimitBytes = 8'000'000;

// A JPEG file starts with the start-of-image marker and the next marker's first byte.
bool isJpeg(const Payload& file)
{
    char start[3] = {};
    auto got = file.readAt(0, start, sizeof start);
    return got && *got == sizeof start && std::string_view(start, sizeof start) == "\xFF\xD8\xFF";
}

}  // namespace

std::optional<Payload> ShareSender::imageFilePayload(const std::string& path) const
{
    // The file is opened now; a JPEG, or a file over the limit, is read only when the body is
    // sent, or never: the limit is the file's as the user gave it.
    auto file = Payload::fromFile(path);
    if (!file || file->size() > kImageLimitBytes || isJpeg(*file))
        return file;
    // Any other format is sent as the JPEG it decodes to. A file that no loader reads is
    // no image to send: it goes as a file, like any other.
    auto bytes = file->readAll();
    if (!bytes || !jpegData_)
        return std::nullopt;
    auto jpeg = jpegData_(DataItem {std::move(*bytes)});
    if (!jpeg)
        return std::nullopt;
    return Payload::fromBytes(std::move(*jpeg));
}

std::variant<LoadFailure, std::optional<Payload>> ShareSender::loadImage(const ItemProvider& provider) const
{
    auto loaded = loadItem(provider, "public.image");
    if (!loaded.item)
        return LoadFailure {loaded.error.value_or("the image could not be loaded")};
    if (const auto* url = std::get_if<Url>(&*loaded.item)) {
        // Only a local file is read.
        if (!url->isFileURL())
            return std::optional<Payload>();
        return imageFilePayload(url->path());
    }
    if (auto* data = std::get_if<DataItem>(&*loaded.item))
        return std::optional<Payload>(Payload::fromBytes(std::move(data->bytes)));
    if (!jpegData_)
        return std::optional<Payload>();
    auto jpeg = jpegData_(*loaded.item);
    if (!jpeg)
        return std::optional<Payload>();
    return std::optional<Payload>(Payload::fromBytes(std::move(*jpeg)));
}

ShareOutcome ShareSender::uploadImage(const Payload& bytes) const
{
    if (bytes.size() > kImageLimitBytes)
        return ShareOutcome::failed(localizedString("share.image_too_large"));
    auto request = makeServiceRequest(*this, "upload");
    auto boundary = makeBoundary();
    request.setValue("Content-Type", multipartContentType(boundary));
    auto body = std::make_shared<MultipartBody>(boundary, "message", "I've shared an image with you.", "shared.jpg", "image/jpeg",
                                                bytes);
    request.timeoutInterval = 120;
    return performUpload(std::move(request), body, localizedString("share.sent"), uploadProgress_);
}

}  // namespace vorn
