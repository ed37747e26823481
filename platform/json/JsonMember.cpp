/*
 * Parses the whole text and copies out one string member.
 */
#include "platform/json/JsonMember.h"

#include <nlohmann/json.hpp>

namespace vorn {

std::optional<std::string> jsonStringMember(std::string_view text, std::string_view name)
{
    // The false makes a syntax error yield a discarded value instead of an exception.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    auto member = json.find(name);
    if (member == json.end() || !member->is_string())
        return std::nullopt;
    return member->get<std::string>();
}

}  // namespace vorn
