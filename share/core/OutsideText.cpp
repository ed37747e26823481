#include "share/core/OutsideText.h"

#include "platform/text/Utf8.h"
#include "share/core/GraphemeCut.h"

#include <algorithm>

namespace vorn {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

char32_t codePoint(std::string_view sequence)
{
    auto byte = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(sequence[i]));
    };
    switch (sequence.size()) {
    case 1:
        return byte(0);
    case 2:
        return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
        return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
        return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    }
}

bool isFoldedBreak(char32_t c)
{
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Embeddings, overrides and isolates: each reorders the text that follows it on the screen.
bool isBidiControl(char32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string wellFormedUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        bool wellFormed = true;
        std::size_t length = utf8SequenceAt(bytes, wellFormed);
        if (wellFormed)
            out.append(bytes.substr(0, length));
        else
            out.append(kReplacement);
        bytes.remove_prefix(length);
    }
    return out;
}

std::string cleanedText(std::string_view outside)
{
    std::string cleaned;
    cleaned.reserve(outside.size());
    bool folding = false;
    for (std::string_view rest = outside; !rest.empty();) {
        bool wellFormed = true;
        std::size_t length = utf8SequenceAt(rest, wellFormed);
        std::string_view sequence = rest.substr(0, length);
        rest.remove_prefix(length);
        char32_t c = wellFormed ? codePoint(sequence) : 0xFFFD;
        if (isFoldedBreak(c)) {
            if (!folding)
                cleaned.push_back(' ');
            folding = true;
            continue;
        }
        folding = false;
        if (isBidiControl(c))
            continue;
        if (!wellFormed || isControl(c))
            cleaned.append(kReplacement);
        else
            cleaned.append(sequence);
    }
    return cleaned;
}

std::string displayableText(std::string_view outside)
{
    // Nothing past this many bytes can be shown, so nothing past it is looked at; the cut
    // below still marks that there was more.
    constexpr std::size_t kLookedAt = 4 * kDisplayableBytes;
    bool cut = outside.size() > kLookedAt;
    std::size_t lookedAt = std::min(outside.size(), kLookedAt);
    while (cut && lookedAt > 0 && (static_cast<unsigned char>(outside[lookedAt]) & 0xC0) == 0x80)
        --lookedAt;
    std::string cleaned = cleanedText(outside.substr(0, lookedAt));

    std::string_view shown = firstGraphemeClusters(cleaned, kDisplayableCharacters);
    if (shown.size() > kDisplayableBytes) {
        // One cluster can be endless (a letter under combining marks without end): cut it at
        // the last whole code point that fits.
        std::size_t end = kDisplayableBytes;
        while (end > 0 && (static_cast<unsigned char>(shown[end]) & 0xC0) == 0x80)
            --end;
        shown = shown.substr(0, end);
    }
    cut = cut || shown.size() < cleaned.size();
    std::string result(shown);
    if (cut)
        result.append(kEllipsis);
    return result;
}

}  // namespace vorn
