#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vorn {

// The user-visible text of a message key in the current locale. A key without a
// translation falls back to the English text built into the program, never to the key.
std::string localizedString(std::string_view key);

// The text of a key that holds one "%s" placeholder, filled with `argument` taken
// literally: an argument that itself holds "%s" or "{}" is shown as it is.
std::string localizedFormat(std::string_view key, std::string_view argument);
// The same for a key with several "%s", filled in order.
std::string localizedFormat(std::string_view key, std::initializer_list<std::string_view> arguments);

// The command line's own texts (help, usage errors), whose message ids are the English
// texts themselves; the second form fills its one "%s" with `argument`, taken literally.
std::string commandText(const char* english);
std::string commandText(const char* english, std::string_view argument);

// The English text of a key, or the key itself for a key the program does not know.
std::string_view englishText(std::string_view key);

}  // namespace vorn
