#pragma once

// Bytes as lower-case hexadecimal, two digits a byte: how digests and challenges are written.

#include <cstddef>
#include <span>
#include <string>

namespace vorn {

inline std::string hexText(std::span<const unsigned char> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0f];
    }
    return text;
}

}  // namespace vorn
