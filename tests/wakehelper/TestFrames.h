#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vorn::test {

// `payload` as it goes on the wire, behind its big-endian length; `length` may lie.
inline std::string frame(const std::string& payload, std::uint32_t length)
{
    std::string bytes;
    bytes.push_back(static_cast<char>(length >> 24));
    bytes.push_back(static_cast<char>(length >> 16 & 0xff));
    bytes.push_back(static_cast<char>(length >> 8 & 0xff));
    bytes.push_back(static_cast<char>(length & 0xff));
    return bytes + payload;
}

inline std::string frame(const std::string& payload)
{
    return frame(payload, static_cast<std::uint32_t>(payload.size()));
}

// Stands for the challenge the next call must carry; the test caller puts the real one in.
inline const std::string kChallengePlaceholder(32, '@');

// A JSON object with the current challenge added as its last member.
inline std::string challenged(std::string object)
{
    object.insert(object.rfind('}'), R"(,"challenge":")" + kChallengePlaceholder + "\"");
    return object;
}

inline std::string hex(const std::string& bytes)
{
    std::string text;
    char digits[3];
    for (unsigned char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

}  // namespace vorn::test
