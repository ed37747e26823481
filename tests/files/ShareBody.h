#pragma once

// The upload tests' reading of a body the share tool wrote: its two form parts, taken apart
// strictly, so that any stray byte shows.

#include "platform/http/HttpTransfer.h"

#include <optional>
#include <string>
#include <string_view>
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

// All of `body`, from its first byte; nothing when it can't be read whole, or gives more than
// its announced length.
std::optional<std::string> readWholeBody(HttpBodySource& body);

// A whole upload body in memory, from the share tool's own writer (MultipartBody).
std::string buildMultipartBody(std::string_view boundary, std::string_view fieldName, std::string_view value,
                               std::string_view filename, std::string_view contentType, std::string_view fileBytes);

// The boundary parameter of a multipart Content-Type value.
std::string boundaryOf(const std::string& contentType);

}  // namespace vorn::test
