#include "share/delivery/ShareSender.h"

#include "share/core/Messages.h"
#include "share/core/OutsideText.h"
#include "share/service/ChatMessage.h"
#include "share/service/ImageUpload.h"
#include "share/service/MeetingUpload.h"
#include "share/service/PerformRequest.h"
#include "share/service/UploadRequest.h"

#include <sys/stat.h>

namespace vorn {

namespace {

// The size the file system reports, 0 when it reports none. Nothing is opened or read.
std::uint64_t reportedSize(const std::string& path)
{
    struct stat info { };
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

ShareSender::ShareSender(ServiceAccount account, UploadObserver uploadProgress)
    : account_(std::move(account))
    , uploadProgress_(std::move(uploadProgress))
    , connection_(std::make_shared<HttpConnection>())
{
}

ShareOutcome ShareSender::send(const Delivery& delivery) const
{
    if (const auto* chat = std::get_if<ChatDelivery>(&delivery))
        return sendChatMessage(chat->text, std::nullopt);
    if (const auto* image = std::get_if<ImageDelivery>(&delivery))
        return uploadImage(image->jpeg);
    if (const auto* recording = std::get_if<RecordingDelivery>(&delivery))
        return uploadRecording(recording->audio, recording->filename);
    if (const auto* file = std::get_if<FileDelivery>(&delivery))
        return sendFile(file->file);
    return std::get<RefusedDelivery>(delivery).outcome;
}

ShareOutcome ShareSender::sendFile(const SharedFile& file) const
{
    if (reportedSize(file.path) > kFileLimitBytes)
        return ShareOutcome::failed(localizedString("share.file_too_large"));
    // The size on record may be stale: the upload checks the file it opens once more.
    auto uploaded = uploadAttachment(file, kFileLimitBytes);
    if (auto* finished = std::get_if<ShareOutcome>(&uploaded))
        return std::move(*finished);
    return sendChatMessage(localizedFormat("share.file_message", cleanedText(file.name)), std::get<std::string>(uploaded));
}

AttachmentUploadResult ShareSender::uploadAttachment(const SharedFile& file, std::uint64_t limitBytes) const
{
    auto upload = prepareAttachmentUpload(account_, file);
    if (!upload)
        return ShareOutcome::failed(localizedString("share.file_unreadable"));
    // Checked on the open file, whose size is the one that is sent.
    if (upload->body->payloadSize() > limitBytes)
        return ShareOutcome::failed(localizedString("share.file_too_large"));
    if (auto refused = payloadFailure(*upload->body))
        return std::move(*refused);

    upload->request.streamedBody = upload->body;
    auto response = connection_->transfer(httpRequestOf(upload->request, uploadProgress_), kMaxResponseBody);
    // The file was found changed while it was sent: the body stopped short, and the service
    // got nothing it could take.
    if (auto stopped = payloadFailure(*upload->body))
        return std::move(*stopped);
    return attachmentUploadResult(response);
}

ShareOutcome ShareSender::sendChatMessage(const std::string& text, const std::optional<std::string>& attachmentId) const
{
    auto message = prepareChatMessage(account_, text, attachmentId);
    return performRequest(*connection_, message.request, message.successMessage, message.timeoutMessage);
}

ShareOutcome ShareSender::uploadImage(const Payload& jpeg) const
{
    if (jpeg.size() > kImageLimitBytes)
        return ShareOutcome::failed(localizedString("share.image_too_large"));
    return performUpload(*connection_, prepareImageUpload(account_, jpeg), localizedString("share.sent"), uploadProgress_);
}

ShareOutcome ShareSender::uploadRecording(const Payload& audio, const std::string& filename) const
{
    if (audio.size() > kAudioLimitBytes)
        return ShareOutcome::failed(localizedString("share.audio_too_large"));
    return performUpload(*connection_, prepareMeetingUpload(account_, audio, filename), localizedString("share.meeting_sent"),
                         uploadProgress_);
}

ShareResult shareFirstSendable(const ShareSender& sender, const std::vector<ShareItem>& items, ShareOutcome whenNoneCan)
{
    auto decided = decideShare(items);
    if (!decided)
        return {std::move(whenNoneCan), std::nullopt};
    return {sender.send(decided->delivery), decided->item};
}

}  // namespace vorn
