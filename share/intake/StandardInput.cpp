#include "share/intake/StandardInput.h"

#include "platform/posix/Io.h"
#include "share/core/GraphemeCut.h"
#include "share/service/ChatMessage.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unistd.h>

namespace vorn {

namespace {

constexpr std::size_t kReadBytes = 64 * 1024;
// A code point is at most this long: with as many bytes after the last cluster's end, the
// character that follows is known whole, so that end can no longer move.
constexpr std::size_t kLongestCodePoint = 4;

// Every cluster in hand and the character after the last one: more input changes nothing.
bool holdsWholeMessage(const std::string& text)
{
    if (text.size() < kChatMessageCharacters + kLongestCodePoint)
        return false;
    return firstGraphemeClusters(text, kChatMessageCharacters).size() + kLongestCodePoint <= text.size();
}

// The length of `text` without a multi-byte sequence that is cut short at its end.
std::size_t endOfLastWholeSequence(std::string_view text)
{
    auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(text[i]);
    };
    std::size_t lead = text.size();
    while (lead > 0 && text.size() - lead < kLongestCodePoint && (byte(lead - 1) & 0xC0) == 0x80)
        --lead;
    if (lead == 0)
        return text.size();
    --lead;
    std::size_t length = byte(lead) >= 0xF0 ? 4 : byte(lead) >= 0xE0 ? 3 : byte(lead) >= 0xC0 ? 2 : 1;
    return text.size() - lead < length ? lead : text.size();
}

}  // namespace

std::string readMessageText(int fd)
{
    std::string text;
    // Clusters are counted again only once the text has doubled, so a long input is not
    // counted over and over.
    std::size_t countAt = kChatMessageCharacters + kLongestCodePoint;
    while (text.size() < kMaxStandardInputBytes) {
        std::size_t start = text.size();
        text.resize(start + std::min(kReadBytes, kMaxStandardInputBytes - start));
        const std::optional<std::size_t> got = readSome(fd, text.data() + start, text.size() - start);
        text.resize(start + got.value_or(0));
        if (!got || *got == 0)
            return text;
        if (text.size() >= countAt) {
            if (holdsWholeMessage(text))
                return text;
            countAt = 2 * text.size();
        }
    }
    // Cut off at the bound: a UTF-8 sequence that the bound split is left out rather than
    // sent as U+FFFD.
    text.resize(endOfLastWholeSequence(text));
    return text;
}

}  // namespace vorn
