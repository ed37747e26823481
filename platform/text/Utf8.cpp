#include "platform/text/Utf8.h"

namespace vorn {

std::size_t utf8SequenceAt(std::string_view bytes, bool& wellFormed)
{
    auto lead = static_cast<unsigned char>(bytes[0]);
    wellFormed = true;
    if (lead < 0x80)
        return 1;
    std::size_t trailing = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        trailing = 1;
    else if (lead == 0xE0)
        trailing = 2, low = 0xA0;
    else if (lead == 0xED)
        trailing = 2, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF)
        trailing = 2;
    else if (lead == 0xF0)
        trailing = 3, low = 0x90;
    else if (lead == 0xF4)
        trailing = 3, high = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3)
        trailing = 3;
    std::size_t length = 1;
    while (length <= trailing && length < bytes.size()) {
        auto next = static_cast<unsigned char>(bytes[length]);
        if (next < low || next > high)
            break;
        ++length;
        low = 0x80;
        high = 0xBF;
    }
    wellFormed = trailing > 0 && length == trailing + 1;
    return length;
}

bool isUtf8Text(std::string_view bytes)
{
    while (!bytes.empty()) {
        bool wellFormed = true;
        const std::size_t length = utf8SequenceAt(bytes, wellFormed);
        if (!wellFormed || bytes[0] == '\0')
            return false;
        bytes.remove_prefix(length);
    }
    return true;
}

}  // namespace vorn
