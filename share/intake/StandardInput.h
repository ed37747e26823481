#pragma once

#include <cstddef>
#include <string>

namespace vorn {

// The most of standard input that is ever read. A chat message holds 8,000 characters, but
// one character (a letter under combining marks without end) can be endless, so the bytes
// are bounded too.
inline constexpr std::size_t kMaxStandardInputBytes = 1024 * 1024;

// Reads from `fd` only what a chat message can carry: the text sent is the same as if the
// whole input had been read and cut to the message's 8,000 characters, but reading stops
// once those are in hand, and after kMaxStandardInputBytes at the latest (then without a
// UTF-8 sequence cut in half at the end). Memory stays flat however long the input is; a
// read error ends the text where it happened.
std::string readMessageText(int fd);

}  // namespace vorn
