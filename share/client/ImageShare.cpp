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

}  // namespace

std::variant<LoadFailure, std::optional<Payload>> ShareSender::loadImage(const ItemProvider& provider) const
{
    auto loaded = loadItem(provider, "public.image");
    if (!loaded.item)
        return LoadFailure {loaded.error.value_or("the image could not be loaded")};
    if (const auto* url = std::get_if<Url>(&*loaded.item)) {
        // Only a local file is read; the file is opened now and read when the body is
        // built, so an image over the limit is refused without being read.
        if (!url->isFileURL())
            return std::optional<Payload>();
        return Payload::fromFile(url->path());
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
