#include "share/service/ChatMessage.h"

#include "share/core/GraphemeCut.h"
#include "share/core/Messages.h"

#include <nlohmann/json.hpp>

namespace vorn {

PreparedChatMessage prepareChatMessage(const ServiceAccount& account, const std::string& text,
                                       const std::optional<std::string>& attachmentId)
{
    PreparedRequest request = makeServiceRequest(account, "chat");
    request.setValue("Content-Type", "application/json");

    nlohmann::json body = {
        {"message", std::string(firstGraphemeClusters(text, kChatMessageCharacters))},
        {"voice_mode", false},
    };
    if (attachmentId) {
        body["attachments"] = nlohmann::json::array({{{"id", *attachmentId}}});
        body["client_message_id"] = "share-" + *attachmentId;
    }
    // Text from the command line or a pipe need not be UTF-8; what JSON cannot carry
    // goes out as U+FFFD rather than failing the share.
    request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    request.timeoutInterval = attachmentId ? kChatWithAttachmentTimeout : kChatTimeout;

    // A file message that outlasts its limit is still being read by the service: sent.
    std::optional<std::string> timeoutMessage;
    if (attachmentId)
        timeoutMessage = localizedString("share.file_still_reading");
    return {std::move(request), localizedString("share.sent"), std::move(timeoutMessage)};
}

}  // namespace vorn
