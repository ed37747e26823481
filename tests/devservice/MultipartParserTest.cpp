#include "devservice/MultipartParser.h"

#include <gtest/gtest.h>

#include "tests/devservice/Forms.h"

namespace vorn::devservice {
namespace {

using vorn::test::formBody;
const std::string& B = vorn::test::testBoundary;

struct Parsed {
    bool ok = false;
    std::string error;
    std::string value;
    std::string filename;
    std::string contentType;
    std::string data;
};

Parsed parse(const std::string& body, std::size_t pieceSize)
{
    Parsed out;
    StrictMultipartParser parser(B, "filename", [&](std::string_view bytes) {
        out.data.append(bytes);
        return true;
    });
    for (std::size_t at = 0; at < body.size(); at += pieceSize)
        parser.feed(std::string_view(body).substr(at, pieceSize));
    out.ok = parser.finish();
    out.error = parser.error();
    out.value = parser.textValue();
    out.filename = parser.filename();
    out.contentType = parser.fileContentType();
    if (out.ok) {
        EXPECT_EQ(parser.fileSize(), out.data.size());
    }
    return out;
}

std::string binary()
{
    std::string bytes;
    for (int i = 0; i < 600; ++i)
        bytes += static_cast<char>(i % 256);
    return bytes;
}

TEST(StrictMultipartParser, TakesBodiesOfTheExactLayout)
{
    struct Case {
        const char* name;
        std::string value, filename, contentType, data;
    };
    const Case cases[] = {
        {"plain", "report.pdf", "report.pdf", "application/pdf", "%PDF-1.7 ..."},
        {"empty file", "empty.txt", "empty.txt", "text/plain", ""},
        {"empty value", "", "x.bin", "application/octet-stream", "data"},
        {"all byte values", "b.bin", "b.bin", "application/octet-stream", binary()},
        {"boundary text not after CRLF", "a", "a", "text/plain", "--" + B + "--"},
        {"near miss of the delimiter", "a", "a", "text/plain", "\r\n-" + B + "\r\n--" + B.substr(0, 20)},
        {"data ending in CR", "a", "a", "text/plain", "line\r"},
        {"value with a line break", "two\r\nlines", "a", "text/plain", "x"},
        {"quote in the file name", "a'b.m4a", "a\"b.m4a", "audio/mpeg", "x"},
        {"UTF-8 file name", "Überblick 📄.pdf", "Überblick 📄.pdf", "application/pdf", "x"},
    };
    for (const auto& c : cases) {
        std::string body = formBody(B, "filename", c.value, c.filename, c.contentType, c.data);
        for (std::size_t piece : {body.size(), std::size_t {1}, std::size_t {7}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            Parsed parsed = parse(body, piece);
            ASSERT_TRUE(parsed.ok) << parsed.error;
            EXPECT_EQ(parsed.value, c.value);
            EXPECT_EQ(parsed.filename, c.filename);
            EXPECT_EQ(parsed.contentType, c.contentType);
            EXPECT_EQ(parsed.data, c.data);
        }
    }
}

TEST(StrictMultipartParser, RefusesEveryOtherLayout)
{
    const std::string good = formBody(B, "filename", "a.txt", "a.txt", "text/plain", "hello");
    const std::string fieldPart = "--" + B + "\r\nContent-Disposition: form-data; name=\"filename\"\r\n\r\na.txt\r\n";
    const std::string filePart = "--" + B
        + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\nhello\r\n";
    const std::string close = "--" + B + "--\r\n";
    auto replaced = [&](std::string from, std::string to) {
        std::string body = good;
        body.replace(body.find(from), from.size(), to);
        return body;
    };
    struct Case {
        const char* name;
        std::string body;
    };
    const Case cases[] = {
        {"empty body", ""},
        {"preamble", "preamble\r\n" + good},
        {"blank line before the first boundary", "\r\n" + good},
        {"epilogue", good + "epilogue"},
        {"CRLF after the close", good + "\r\n"},
        {"close without its CRLF", good.substr(0, good.size() - 2)},
        {"padding after the close", replaced("--\r\n", "-- \r\n")},
        {"no close delimiter", fieldPart + filePart},
        {"cut inside the file", good.substr(0, good.find("hello") + 3)},
        {"other boundary", replaced("--" + B + "\r\n", "--other\r\n")},
        {"wrong text field name", replaced("name=\"filename\"", "name=\"name\"")},
        {"header in the text field", replaced("name=\"filename\"\r\n", "name=\"filename\"\r\nContent-Type: text/plain\r\n")},
        {"lower-case header name",
         replaced("Content-Disposition: form-data; name=\"filename\"", "content-disposition: form-data; name=\"filename\"")},
        {"LF line ends", replaced("name=\"filename\"\r\n\r\n", "name=\"filename\"\n\n")},
        {"file part first", filePart + fieldPart + close},
        {"no file part", fieldPart + close},
        {"two text fields", fieldPart + fieldPart + filePart + close},
        {"file part under another name", replaced("name=\"file\"", "name=\"upload\"")},
        {"file part without filename", replaced("; filename=\"a.txt\"", "")},
        {"empty filename", replaced("filename=\"a.txt\"", "filename=\"\"")},
        {"file part without Content-Type", replaced("Content-Type: text/plain\r\n", "")},
        {"empty Content-Type", replaced("Content-Type: text/plain", "Content-Type: ")},
        {"extra header in the file part",
         replaced("Content-Type: text/plain\r\n", "Content-Type: text/plain\r\nContent-Transfer-Encoding: binary\r\n")},
        {"third part", fieldPart + filePart + fieldPart + close},
        {"junk after a boundary", replaced("a.txt\r\n--" + B + "\r\n", "a.txt\r\n--" + B + "x\r\n")},
        {"header line without end", "--" + B + "\r\n" + std::string(StrictMultipartParser::maxLineBytes + 10, 'x')},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {std::max<std::size_t>(c.body.size(), 1), std::size_t {1}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            Parsed parsed = parse(c.body, piece);
            EXPECT_FALSE(parsed.ok);
            EXPECT_FALSE(parsed.error.empty());
        }
    }
}

TEST(StrictMultipartParser, StopsWhenTheSinkRefuses)
{
    StrictMultipartParser parser(B, "filename", [](std::string_view) { return false; });
    EXPECT_FALSE(parser.feed(formBody(B, "filename", "a", "a", "text/plain", "data")));
    EXPECT_FALSE(parser.finish());
    EXPECT_EQ(parser.error(), "the file could not be stored");
}

TEST(MultipartBoundary, ReadsOnlyTheShareToolsHeaderForm)
{
    EXPECT_EQ(multipartBoundary("multipart/form-data; boundary=" + B), B);
    EXPECT_EQ(multipartBoundary("multipart/form-data; boundary=------------------------d74496d66958873e"),
              "------------------------d74496d66958873e");
    EXPECT_EQ(multipartBoundary("multipart/form-data; boundary=" + std::string(70, 'b')), std::string(70, 'b'));

    for (const char* bad : {
             "",
             "application/json",
             "multipart/mixed; boundary=abc",
             "multipart/form-data",
             "multipart/form-data; boundary=",
             "multipart/form-data;boundary=abc",
             "multipart/form-data; boundary=\"abc\"",
             "multipart/form-data; boundary=a b",
             "multipart/form-data; boundary=abc; charset=utf-8",
             "Multipart/Form-Data; boundary=abc",
         }) {
        EXPECT_FALSE(multipartBoundary(bad)) << bad;
    }
    EXPECT_FALSE(multipartBoundary("multipart/form-data; boundary=" + std::string(71, 'b')));
}

}  // namespace
}  // namespace vorn::devservice
