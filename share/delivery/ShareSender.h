#pragma once

#include "platform/http/HttpTransfer.h"
#include "share/core/ShareItem.h"
#include "share/core/ShareOutcome.h"
#include "share/delivery/ShareDecision.h"
#include "share/service/AttachmentUpload.h"
#include "share/service/Payload.h"
#include "share/service/ServiceAccount.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

// Sends one share to the user's account: every request of the share goes out on one
// connection, so a file's upload and the chat message that names it cost one handshake. Its
// calls block; the share tool makes them on the share's worker thread, never the main thread.
// Uploads (never chat messages) tell `uploadProgress` how far their body has gone, on that thread.
class ShareSender {
public:
    explicit ShareSender(ServiceAccount account, UploadObserver uploadProgress = {});

    const ServiceAccount& account() const { return account_; }

    ShareOutcome send(const Delivery& delivery) const;

    // An attachment over the file limit is refused before it is opened; otherwise the file is
    // uploaded as it is when opened, and the chat message "share.file_message" names it.
    ShareOutcome sendFile(const SharedFile& file) const;
    // Uploads the file as it is when opened; a file over `limitBytes` then is refused with
    // "share.file_too_large" and nothing is sent.
    AttachmentUploadResult uploadAttachment(const SharedFile& file, std::uint64_t limitBytes = UINT64_MAX) const;
    ShareOutcome sendChatMessage(const std::string& text, const std::optional<std::string>& attachmentId) const;
    ShareOutcome uploadImage(const Payload& jpeg) const;
    ShareOutcome uploadRecording(const Payload& audio, const std::string& filename) const;

private:
    ServiceAccount account_;
    UploadObserver uploadProgress_;
    std::shared_ptr<HttpConnection> connection_;
};

// What a share came to, and which item it sent, if any.
struct ShareResult {
    ShareOutcome outcome;
    std::optional<std::size_t> sentItem;
};

// Sends the first of `items` that can be sent (see decideShare), and nothing else; when none
// can, the share ends with `whenNoneCan`.
ShareResult shareFirstSendable(const ShareSender& sender, const std::vector<ShareItem>& items, ShareOutcome whenNoneCan);

}  // namespace vorn
