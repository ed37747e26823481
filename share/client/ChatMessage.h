#pragma once

#include "share/client/PreparedRequest.h"

#include <cstddef>
#include <optional>
#include <string>

namespace vorn {

// Longest message, in user-perceived characters, that the chat takes from a share.
inline constexpr std::size_t kChatMessageCharacters = 8000;

// Idle limits of a chat request: a message that refers to an attachment may wait while
// the service reads the file.
inline constexpr double kChatTimeout = 60;
inline constexpr double kChatWithAttachmentTimeout = 300;

// Everything `sendChatMessage` hands to `performRequest` for this text and attachment id.
struct PreparedChatMessage {
    PreparedRequest request;
    std::string successMessage;
    std::optional<std::string> timeoutMessage;
};

PreparedChatMessage prepareChatMessage(const ShareSender& sender, const std::string& text,
                                       const std::optional<std::string>& attachmentId);

}  // namespace vorn
