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

ShareSender::ShareSender(ServiceAccount account, UploadObserver uploadProgress, std::stop_token stop)
    : account_(std::move(account))
    , uploadProgress_(std::move(uploadProgress))
    , stop_(stop)
    , connection_(std::make_shared<HttpConnection>(std::move(stop)))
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

ShareOutcome shareEach(const ShareSender& sender, const std::vector<ShareItem>& items, const ItemReports& reports,
                       const std::stop_token& stop)
{
    auto cancelled = [] {
        return ShareOutcome::failed(localizedString("share.cancelled"));
    };
    if (items.empty())
        return ShareOutcome::failed(localizedString("share.nothing_to_share"));
    std::optional<ShareOutcome> only;
    bool allSent = true;
    for (std::size_t item = 0; item < items.size(); ++item) {
        if (stop.stop_requested())
            return cancelled();
        if (reports.started)
            reports.started(item);
        auto delivery = deliveryFor(items[item].content);
        auto outcome = delivery ? sender.send(*delivery) : ShareOutcome::failed(localizedString("share.unsupported"));
        // Whatever else the transfer came to once the user stopped it, it was stopped; an item
        // through before it could stop was sent all the same.
        if (stop.stop_requested() && !outcome.success)
            outcome = cancelled();
        if (reports.ended)
            reports.ended(item, outcome);
        if (stop.stop_requested() && (!outcome.success || item + 1 < items.size()))
            return cancelled();
        allSent = allSent && outcome.success;
        only = std::move(outcome);
    }
    if (items.size() == 1)
        return std::move(*only);
    return allSent ? ShareOutcome::succeeded(localizedString("share.sent"))
                   : ShareOutcome::failed(localizedString("share.some_not_sent"));
}

}  // namespace vorn
