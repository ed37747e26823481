#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vorn {

// vorn-wake's own texts in the user's language, from the "vorn-wake" catalog; the message ids
// are the English texts. Each "%s" is filled, in order, with its argument taken literally.
// The helper's replies are shown as the helper words them, but for a time out of range, which
// vorn-wake states in its own words with the range.
std::string wakeText(const char* english, std::initializer_list<std::string_view> arguments = {});

}  // namespace vorn
