#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorn::devservice {

// Longest chat message the service takes, in user-perceived characters.
inline constexpr std::size_t maxChatMessageCharacters = 8000;

// Deepest nesting of arrays and objects the service parses. The share tool's chat body
// nests three deep; a deeper body is refused before it is parsed, so it can neither
// exhaust the stack nor write a record that grows with the square of its depth.
inline constexpr std::size_t maxJsonDepth = 32;

// What is wrong with a parsed "chat" body, or nothing when it is one the share tool may send:
// an object with exactly "message" (a string of at most 8,000 characters) and "voice_mode"
// (a boolean), plus, both or neither, "attachments" (one object holding only a string "id" of an
// attachment that `attachmentKnown` accepts) and "client_message_id" ("share-" + that id).
std::optional<std::string> chatBodyProblem(const nlohmann::json& body,
                                           const std::function<bool(const std::string& id)>& attachmentKnown);

}  // namespace vorn::devservice
