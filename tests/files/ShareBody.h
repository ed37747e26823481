#pragma once

// The upload tests' reading of a body the share tool wrote: its two form parts, taken apart
// strictly, so that any stray byte shows.

#include <optional>
#include <string>
#include <vector>

namespace vorn::test {

// One part of a multipart/form-data body.
struct FormPart {
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> contentType;
    std::string content;
};

// Splits a body of exactly the shape the share tool writes (text field, file part, close)
// into its two parts; nothing when the body strays from that shape in any byte.
std::optional<std::vector<FormPart>> parseShareBody(const std::string& body, const std::string& boundary);

// The boundary parameter of a multipart Content-Type value.
std::string boundaryOf(const std::string& contentType);

}  // namespace vorn::test
