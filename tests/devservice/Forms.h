#pragma once

#include <string>

namespace vorn::test {

// An upload body laid out exactly as the share tool writes one.
inline std::string formBody(const std::string& boundary, const std::string& field, const std::string& value,
                            const std::string& filename, const std::string& contentType, const std::string& data)
{
    return "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"" + field + "\"\r\n" + "\r\n" + value + "\r\n"
        + "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"" + filename + "\"\r\n"
        + "Content-Type: " + contentType + "\r\n" + "\r\n" + data + "\r\n--" + boundary + "--\r\n";
}

inline const std::string testBoundary = "vorn-share-0F6A3C1E-9B2D-4E7A-8C5F-1D2E3F4A5B6C";

}  // namespace vorn::test
