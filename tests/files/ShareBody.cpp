#include "tests/files/ShareBody.h"

#include <string_view>

namespace vorn::test {

std::string boundaryOf(const std::string& contentType)
{
    auto at = contentType.find("boundary=");
    return at == std::string::npos ? std::string() : contentType.substr(at + 9);
}

std::optional<std::vector<FormPart>> parseShareBody(const std::string& body, const std::string& boundary)
{
    // Takes `expected` off the front of `rest`, or fails.
    std::string_view rest(body);
    auto expect = [&rest](std::string_view expected) {
        if (rest.substr(0, expected.size()) != expected)
            return false;
        rest.remove_prefix(expected.size());
        return true;
    };
    // Takes everything up to `end` (not included) off the front of `rest`.
    auto until = [&rest](std::string_view end) -> std::optional<std::string> {
        auto at = rest.find(end);
        if (at == std::string_view::npos)
            return std::nullopt;
        std::string taken(rest.substr(0, at));
        rest.remove_prefix(at + end.size());
        return taken;
    };

    FormPart field;
    if (!expect("--" + boundary + "\r\nContent-Disposition: form-data; name=\""))
        return std::nullopt;
    auto fieldName = until("\"\r\n\r\n");
    auto value = until("\r\n--" + boundary + "\r\n");
    if (!fieldName || !value)
        return std::nullopt;
    field.name = *fieldName;
    field.content = *value;

    FormPart file;
    file.name = "file";
    if (!expect("Content-Disposition: form-data; name=\"file\"; filename=\""))
        return std::nullopt;
    auto filename = until("\"\r\nContent-Type: ");
    auto contentType = until("\r\n\r\n");
    std::string close = "\r\n--" + boundary + "--\r\n";
    if (!filename || !contentType || rest.size() < close.size() || rest.substr(rest.size() - close.size()) != close)
        return std::nullopt;
    file.filename = *filename;
    file.contentType = *contentType;
    file.content = std::string(rest.substr(0, rest.size() - close.size()));
    return std::vector<FormPart> {field, file};
}

}  // namespace vorn::test
