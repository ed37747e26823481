#include "share/delivery/ShareDecision.h"

#include "share/core/Messages.h"
#include "share/delivery/JpegConverter.h"
#include "share/service/ImageUpload.h"

namespace vorn {

namespace {

std::optional<Delivery> fileDelivery(const SharedFile& file)
{
    if (file.isAudio()) {
        // Read only when the body is sent, after the size check.
        if (auto audio = Payload::fromFile(file.path))
            return RecordingDelivery {std::move(*audio), file.name};
    }
    if (file.isImage()) {
        // A JPEG, or a file over the limit, is read only when the body is sent, or never: the
        // limit is the file's as the user gave it. Any other format goes as the JPEG it decodes to.
        if (auto image = Payload::fromFile(file.path)) {
            if (image->size() > kImageLimitBytes || image->isJpeg())
                return ImageDelivery {std::move(*image)};
            auto bytes = image->readAll();
            auto jpeg = bytes ? jpegFromImageFileBytes(*bytes) : std::nullopt;
            if (jpeg)
                return ImageDelivery {Payload::fromBytes(std::move(*jpeg))};
        }
    }
    // What no loader reads, or can't be opened, goes as a file like any other; the upload says
    // when it can't be read.
    return FileDelivery {file};
}

}  // namespace

std::optional<Delivery> deliveryFor(const ShareContent& content)
{
    if (const auto* file = std::get_if<SharedFile>(&content))
        return fileDelivery(*file);
    if (const auto* link = std::get_if<WebLink>(&content))
        return ChatDelivery {"Take a look at this: " + link->url.absoluteString()};
    if (const auto* text = std::get_if<SharedText>(&content)) {
        // Not a single character: there is no message to send.
        if (text->text.empty())
            return RefusedDelivery {ShareOutcome::failed(localizedString("share.nothing_to_share"))};
        return ChatDelivery {text->text};
    }
    if (const auto* unsharable = std::get_if<UnsharableItem>(&content))
        return RefusedDelivery {ShareOutcome::failed(unsharable->reason)};
    auto jpeg = jpegFromPixels(std::get<SharedImage>(content).image);
    if (!jpeg)
        return std::nullopt;
    return ImageDelivery {Payload::fromBytes(std::move(*jpeg))};
}

}  // namespace vorn
