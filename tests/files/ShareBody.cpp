/*
 * Takes a share body apart for the tests and builds one in memory to compare against. The parser
 * moves a single view front to back over the body, so its steps have to run in wire order.
 * Building goes through MultipartBody and readWholeBody, the same reader the streamed bodies get.
 */
#include "tests/files/ShareBody.h"

#include "share/service/Multipart.h"

#include <string_view>

namespace vorn::test {

std::string boundaryOf(const std::string& contentType)
{
    // The 9 skips "boundary=" itself. Everything after it is returned, so the parameter has to
    // come last; without one the result is empty.
    auto at = contentType.find("boundary=");
    return at == std::string::npos ? std::string() : contentType.substr(at + 9);
}

std::optional<std::vector<FormPart>> parseShareBody(const std::string& body, const std::string& boundary)
{
    // Takes `expected` off the front of `rest`, or fails.
    std::string_view rest(body);
    auto expect = [&rest](std::string_view expected) {
        // substr clamps to what is left, so a truncated body compares unequal instead of throwing.
        if (rest.substr(0, expected.size()) != expected)
            return false;
        rest.remove_prefix(expected.size());
        return true;
    };
    // Takes everything up to `end` (not included) off the front of `rest`.
    auto until = [&rest](std::string_view end) -> std::optional<std::string> {
        // The first match wins and is dropped along with the text before it; with no match, `rest`
        // stays where it was.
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
    // The close is matched at the very end, not searched for, so the file's bytes may hold a
    // delimiter of their own. For boundary B it is 9 bytes; an empty file leaves exactly those,
    // and the size check keeps the subtraction from wrapping.
    std::string close = "\r\n--" + boundary + "--\r\n";
    if (!filename || !contentType || rest.size() < close.size() || rest.substr(rest.size() - close.size()) != close)
        return std::nullopt;
    file.filename = *filename;
    file.contentType = *contentType;
    file.content = std::string(rest.substr(0, rest.size() - close.size()));
    return std::vector<FormPart> {field, file};
}

std::optional<std::string> readWholeBody(HttpBodySource& body)
{
    std::string bytes(body.length(), '\0');
    std::size_t done = 0;
    // A read may give fewer bytes than asked for; a 0 before the announced length is a failure.
    while (done < bytes.size()) {
        auto got = body.read(bytes.data() + done, bytes.size() - done);
        if (!got || *got == 0)
            return std::nullopt;
        done += *got;
    }
    // Nothing may follow the announced length.
    char extra = 0;
    auto after = body.read(&extra, 1);
    if (!after || *after != 0)
        return std::nullopt;
    return bytes;
}

std::string buildMultipartBody(std::string_view boundary, std::string_view fieldName, std::string_view value,
                               std::string_view filename, std::string_view contentType, std::string_view fileBytes)
{
    MultipartBody body(boundary, fieldName, value, filename, contentType, Payload::fromBytes(std::string(fileBytes)));
    return *readWholeBody(body);
}

}  // namespace vorn::test
