#pragma once

#include "share/service/PreparedRequest.h"
#include "share/service/ServiceAccount.h"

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

// The chat request for this text and attachment id, with the outcome it has when accepted,
// and when it outlasts its limit after going out whole (nothing: then it failed).
struct PreparedChatMessage {
    PreparedRequest request;
    std::string successMessage;
    std::optional<std::string> timeoutMessage;
};

PreparedChatMessage prepareChatMessage(const ServiceAccount& account, const std::string& text,
                                       const std::optional<std::string>& attachmentId);

}  // namespace vorn
