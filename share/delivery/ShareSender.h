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
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vorn {

// Sends one share to the user's account: every request of the share goes out on one
// connection, so a file's upload and the chat message that names it cost one handshake. Its
// calls block; the share tool makes them on the share's worker thread, never the main thread.
// Uploads (never chat messages) tell `uploadProgress` how far their body has gone, on that thread.
// Once `stop` is requested, the request under way ends within about a second and no other
// goes out (see HttpConnection).
class ShareSender {
public:
    explicit ShareSender(ServiceAccount account, UploadObserver uploadProgress = {}, std::stop_token stop = {});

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
    std::stop_token stop_;
    std::shared_ptr<HttpConnection> connection_;
};

// How each item of a share went, told on the sending thread as it goes; either may be empty.
struct ItemReports {
    std::function<void(std::size_t item)> started;
    std::function<void(std::size_t item, const ShareOutcome& outcome)> ended;
};

// Sends each of `items`, one after another in their order, over the sender's connection. An
// item that can't be sent, or whose sending fails, ends as not sent and the next one goes on.
// Once `stop` is requested, the item under way ends as "share.cancelled" and nothing more is
// sent or reported. The share's outcome: that of its one item; of several, "share.sent" when
// every one was sent, else "share.some_not_sent"; "share.cancelled" when it was stopped.
ShareOutcome shareEach(const ShareSender& sender, const std::vector<ShareItem>& items, const ItemReports& reports,
                       const std::stop_token& stop);

}  // namespace vorn
