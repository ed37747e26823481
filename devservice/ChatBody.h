#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vorn::devservice {

// Longest chat message the service takes, in user-perceived characters.
inline constexpr std::size_t maxChatMessageCharacters = 8000;

// What is wrong with a parsed "chat" body, or nothing when it is one the share tool may send:
// an object with exactly "message" (a string of at most 8,000 characters) and "voice_mode"
// (a boolean), plus, both or neither, "attachments" (one object holding only a string "id" of an
// attachment that `attachmentKnown` accepts) and "client_message_id" ("share-" + that id).
std::optional<std::string> chatBodyProblem(const nlohmann::json& body,
    const std::function<bool(const std::string& id)>& attachmentKnown);

}  // namespace vorn::devservice
