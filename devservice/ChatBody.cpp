/*
 * Judges a parsed chat body by checks that run in a fixed order and stop at the first problem,
 * whose text is the result. The object's shape comes first, then the message and its length, then
 * the attachment pair, so a later check can rely on types that an earlier one has proven.
 */
#include "devservice/ChatBody.h"

#include "devservice/GraphemeCount.h"

namespace vorn::devservice {

std::optional<std::string> chatBodyProblem(const nlohmann::json& body,
                                           const std::function<bool(const std::string& id)>& attachmentKnown)
{
    if (!body.is_object())
        return "the body must be a JSON object";
    // Unknown members are refused before the known ones are looked at, so a misspelt optional name
    // is reported rather than ignored.
    for (const auto& [name, value] : body.items()) {
        if (name != "message" && name != "voice_mode" && name != "attachments" && name != "client_message_id")
            return "unexpected member \"" + name + "\"";
    }
    auto message = body.find("message");
    if (message == body.end() || !message->is_string())
        return "\"message\" must be a string";
    auto voiceMode = body.find("voice_mode");
    if (voiceMode == body.end() || !voiceMode->is_boolean())
        return "\"voice_mode\" must be a boolean";
    // An empty result means the count itself failed, which is kept apart from a count of 0: an
    // empty message passes.
    auto characters = countGraphemes(message->get_ref<const std::string&>());
    if (!characters)
        return "\"message\" could not be segmented into characters";
    if (*characters > maxChatMessageCharacters)
        return "\"message\" has " + std::to_string(*characters) + " characters, more than "
            + std::to_string(maxChatMessageCharacters);

    auto attachments = body.find("attachments");
    auto clientMessageId = body.find("client_message_id");
    bool hasAttachments = attachments != body.end();
    bool hasClientMessageId = clientMessageId != body.end();
    if (!hasAttachments && !hasClientMessageId)
        return std::nullopt;
    // Past this line both iterators are valid, so the checks below may dereference them.
    if (hasAttachments != hasClientMessageId)
        return "\"attachments\" and \"client_message_id\" must come together";
    if (!attachments->is_array() || attachments->size() != 1)
        return "\"attachments\" must be an array of exactly one object";
    const auto& attachment = attachments->front();
    if (!attachment.is_object() || attachment.size() != 1 || !attachment.contains("id") || !attachment["id"].is_string())
        return "an attachment must be an object whose only member is the string \"id\"";
    const auto& id = attachment["id"].get_ref<const std::string&>();
    // For the attachment id "a1" the one accepted value is "share-a1".
    if (!clientMessageId->is_string() || clientMessageId->get_ref<const std::string&>() != "share-" + id)
        return "\"client_message_id\" must be \"share-\" followed by the attachment id";
    // Asked last, so the callback sees only an id from a well-formed body.
    if (!attachmentKnown(id))
        return "unknown attachment id \"" + id + "\"";
    return std::nullopt;
}

}  // namespace vorn::devservice
