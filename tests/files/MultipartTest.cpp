#include "share/service/Multipart.h"
#include "tests/files/ShareBody.h"
#include "tests/files/TestFiles.h"
#include "tests/support/Facility.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {
namespace {

// Larger than a read of the upload buffer, so a body takes several.
constexpr std::size_t kMiB = 1024 * 1024;

using test::buildMultipartBody;
using test::readWholeBody;
using test::TemporaryFolder;

// The attachment body for `file`, read whole the way an upload streams it.
std::optional<std::string> streamedBody(const SharedFile& file, const std::string& boundary)
{
    auto body = attachmentBody(file, boundary);
    if (!body)
        return std::nullopt;
    return readWholeBody(*body);
}

// All of `body`, asked for in pieces of at most `piece` bytes.
std::optional<std::string> readInPieces(MultipartBody& body, std::size_t piece)
{
    std::string bytes;
    std::string buffer(piece, '\0');
    for (;;) {
        auto got = body.read(buffer.data(), piece);
        if (!got)
            return std::nullopt;
        if (*got == 0)
            return bytes;
        bytes.append(buffer, 0, *got);
    }
}

SharedFile sharedFile(const std::string& path, std::string filename)
{
    return {path, std::move(filename), "application/octet-stream"};
}

TEST(Multipart, BoundaryIsPrefixAndUpperCaseVersion4UuidNewEachTime)
{
    static const std::regex shape("vorn-share-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    auto first = makeBoundary();
    auto second = makeBoundary();
    EXPECT_EQ(first.size(), 47u);
    EXPECT_TRUE(std::regex_match(first, shape)) << first;
    EXPECT_TRUE(std::regex_match(second, shape)) << second;
    EXPECT_NE(first, second);
    EXPECT_EQ(multipartContentType(first), "multipart/form-data; boundary=" + first);
}

TEST(Multipart, InMemoryBodyIsByteForByteTheWireFormat)
{
    std::string image("\xFF\xD8\r\n--x\0\xFF\xD9", 10);
    auto body = buildMultipartBody("B", "message", "I've shared an image with you.", "shared.jpg", "image/jpeg", image);
    EXPECT_EQ(body,
              std::string("--B\r\n"
                          "Content-Disposition: form-data; name=\"message\"\r\n"
                          "\r\n"
                          "I've shared an image with you.\r\n"
                          "--B\r\n"
                          "Content-Disposition: form-data; name=\"file\"; filename=\"shared.jpg\"\r\n"
                          "Content-Type: image/jpeg\r\n"
                          "\r\n")
                  + image + "\r\n--B--\r\n");
    // An empty file: the head is followed at once by the close.
    EXPECT_EQ(buildMultipartBody("B", "f", "v", "n", "t", ""),
              "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nv\r\n--B\r\n"
              "Content-Disposition: form-data; name=\"file\"; filename=\"n\"\r\nContent-Type: t\r\n\r\n"
              "\r\n--B--\r\n");
}

// A name holding a double quote, CR and LF would otherwise close the header and start
// lines of its own, one with terminal controls would reach whoever reads the part, one with
// a bidirectional override would show its extension reversed; both forms write an
// apostrophe for the quote, a space for each run of line breaks, U+FFFD for each control,
// and nothing for the override.
TEST(Multipart, NamesAreCleanedAsAllOutsideTextInBothForms)
{
    TemporaryFolder scratch;
    auto path = scratch.file("plain.txt");
    test::writeFile(path, "contents");
    std::string hostile = "a\"b\rc\nd\x1B]0;x\x07\xC2\x9B\x7F\xE2\x80\xAEtxt.exe\"\r\nContent-Type: text/html";
    std::string cleaned = "a'b c d\xEF\xBF\xBD]0;x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDtxt.exe' Content-Type: text/html";
    auto boundary = makeBoundary();

    auto inMemory = buildMultipartBody(boundary, "meeting_title", hostile, hostile, "audio/mpeg", "contents");
    auto parts = test::parseShareBody(inMemory, boundary);
    ASSERT_TRUE(parts);
    EXPECT_EQ((*parts)[0].content, cleaned);
    EXPECT_EQ((*parts)[1].filename, cleaned);

    auto streamed = streamedBody(sharedFile(path, hostile), boundary);
    ASSERT_TRUE(streamed);
    parts = test::parseShareBody(*streamed, boundary);
    ASSERT_TRUE(parts);
    EXPECT_EQ((*parts)[0].name, "filename");
    EXPECT_EQ((*parts)[0].content, cleaned);
    EXPECT_EQ((*parts)[1].filename, cleaned);
    EXPECT_EQ((*parts)[1].contentType, "text/plain");
}

// A name that is not UTF-8 goes into both name fields as the UTF-8 text the chat message
// shows for it: each ill-formed sequence U+FFFD.
TEST(Multipart, ANameThatIsNotUtf8IsWrittenAsUtf8InBothForms)
{
    TemporaryFolder scratch;
    std::string name = "Caf\xE9 \xFF\xFE.pdf";
    auto path = scratch.file(name);
    test::writeFile(path, "%PDF");
    const std::string written = "Caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD.pdf";
    auto boundary = makeBoundary();

    auto inMemory = test::parseShareBody(buildMultipartBody(boundary, "meeting_title", name, name, "audio/mpeg", "x"), boundary);
    ASSERT_TRUE(inMemory);
    EXPECT_EQ((*inMemory)[0].content, written);
    EXPECT_EQ((*inMemory)[1].filename, written);

    auto streamed = streamedBody(sharedFile(path, name), boundary);
    ASSERT_TRUE(streamed);
    auto parts = test::parseShareBody(*streamed, boundary);
    ASSERT_TRUE(parts);
    EXPECT_EQ((*parts)[0].content, written);
    EXPECT_EQ((*parts)[1].filename, written);
}

// The part's type is the one the name's extension has, also where the MIME database would
// look at the content to be sure; only an extension it knows nothing of is octet-stream.
TEST(Multipart, ThePartsTypeIsTheOneTheNameSays)
{
    struct Case {
        const char* name;
        const char* contentType;  // nullptr: any type the database knows, but not octet-stream
    };
    const Case cases[] = {
        {"page.html", "text/html"},
        {"data.json", "application/json"},
        {"script.py", nullptr},
        {"song.ogg", nullptr},
        {"voice.opus", nullptr},
        {"disk.iso", nullptr},
        {"report.pdf", "application/pdf"},
        {"archive.zzqxv", "application/octet-stream"},
        {"no-extension", "application/octet-stream"},
    };
    TemporaryFolder scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = scratch.file(c.name);
        test::writeFile(path, "x");
        auto boundary = makeBoundary();
        auto streamed = streamedBody(sharedFile(path, c.name), boundary);
        ASSERT_TRUE(streamed);
        auto parts = test::parseShareBody(*streamed, boundary);
        ASSERT_TRUE(parts);
        if (c.contentType)
            EXPECT_EQ((*parts)[1].contentType, c.contentType);
        else
            EXPECT_NE((*parts)[1].contentType, "application/octet-stream");
    }
}

// The streamed body equals the in-memory body of the same fields, whatever the size
// (around and across chunk edges) and the MIME type the extension gives.
TEST(Multipart, StreamedBodyEqualsInMemoryBodyOfTheSameFields)
{
    struct Case {
        std::string name;
        std::size_t size;
        std::string contentType;
    };
    const Case cases[] = {
        {"empty.pdf", 0, "application/pdf"},
        {"notes", 17, "application/octet-stream"},
        {"archive.zzqxv", 1000, "application/octet-stream"},
        {"one-chunk.txt", kMiB, "text/plain"},
        {"chunks.png", 2 * kMiB + 7, "image/png"},
        {"Quarterly \"final\".pdf", 3 * kMiB - 1, "application/pdf"},
    };
    TemporaryFolder scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = scratch.file(c.name);
        auto contents = test::patternBytes(c.size, static_cast<unsigned>(c.size));
        test::writeFile(path, contents);
        auto boundary = makeBoundary();
        auto streamed = streamedBody(sharedFile(path, c.name), boundary);
        ASSERT_TRUE(streamed);
        EXPECT_TRUE(*streamed == buildMultipartBody(boundary, "filename", c.name, c.name, c.contentType, contents));
        MultipartBody fromFile(boundary, "filename", c.name, c.name, c.contentType, *Payload::fromFile(path));
        EXPECT_EQ(fromFile.length(), streamed->size());
        EXPECT_TRUE(readWholeBody(fromFile) == *streamed);
    }
}

// A source on another file system (tmpfs here) gives the same bytes.
TEST(Multipart, StreamsFromAnotherFileSystem)
{
    test::TemporaryDirectoryScope tmp;
    struct stat shm {
    }, body {};
    VORN_NEEDS("shm", stat("/dev/shm", &shm) == 0 && stat(tmp.dir().path().c_str(), &body) == 0 && shm.st_dev != body.st_dev,
               "a second file system at /dev/shm");
    std::string path = "/dev/shm/vorn-files-test-" + std::to_string(getpid()) + ".bin";
    auto contents = test::patternBytes(kMiB + 99);
    test::writeFile(path, contents);
    auto boundary = makeBoundary();
    auto streamed = streamedBody(sharedFile(path, "cross.bin"), boundary);
    unlink(path.c_str());
    ASSERT_TRUE(streamed);
    EXPECT_TRUE(*streamed
                == buildMultipartBody(boundary, "filename", "cross.bin", "cross.bin", "application/octet-stream", contents));
}

TEST(Multipart, BodiesOfTheSameFileDifferOnlyInTheBoundary)
{
    TemporaryFolder scratch;
    auto path = scratch.file("report.pdf");
    test::writeFile(path, test::patternBytes(5000));
    auto first = makeBoundary();
    auto second = makeBoundary();
    auto one = streamedBody(sharedFile(path, "report.pdf"), first);
    auto two = streamedBody(sharedFile(path, "report.pdf"), second);
    ASSERT_TRUE(one && two);
    ASSERT_NE(*one, *two);
    for (auto at = one->find(first); at != std::string::npos; at = one->find(first, at))
        one->replace(at, first.size(), second);
    EXPECT_TRUE(*one == *two);
}

TEST(Multipart, SourceThatCannotBeOpenedGivesNoBody)
{
    TemporaryFolder scratch;
    auto boundary = makeBoundary();
    EXPECT_FALSE(attachmentBody(sharedFile(scratch.file("missing.pdf"), "missing.pdf"), boundary));
    EXPECT_FALSE(attachmentBody(sharedFile(scratch.path().string(), "dir"), boundary));
    auto fifo = scratch.file("pipe.pdf");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(attachmentBody(sharedFile(fifo, "pipe.pdf"), boundary));
}

// However the connection asks for it, in tiny or odd pieces or across the edges between
// head, payload and close, the body is the same bytes, and exactly length() of them.
TEST(Multipart, BodyReadInPiecesOfAnySizeIsTheSameBytes)
{
    TemporaryFolder scratch;
    auto path = scratch.file("take.m4a");
    auto contents = test::patternBytes(200'003);
    test::writeFile(path, contents);
    auto expected = buildMultipartBody("B", "meeting_title", "take", "take.m4a", "audio/mpeg", contents);
    for (std::size_t piece :
         {std::size_t(1), std::size_t(7), std::size_t(100), std::size_t(4096), std::size_t(65536), std::size_t(1) << 20}) {
        SCOPED_TRACE(piece);
        for (bool fromFile : {true, false}) {
            auto payload = fromFile ? *Payload::fromFile(path) : Payload::fromBytes(contents);
            MultipartBody body("B", "meeting_title", "take", "take.m4a", "audio/mpeg", payload);
            EXPECT_EQ(body.length(), expected.size());
            EXPECT_EQ(body.payloadSize(), contents.size());
            auto read = readInPieces(body, piece);
            ASSERT_TRUE(read);
            EXPECT_TRUE(*read == expected);
            EXPECT_EQ(body.payloadProblem(), std::nullopt);
        }
    }
}

// The file a payload was opened as is what is sent: a file that grows, shrinks or is
// rewritten before or while it is read ends the body before its close, and never gives
// more bytes than length().
TEST(Multipart, PayloadFileThatChangesStopsTheBodyBeforeItsClose)
{
    struct Case {
        const char* name;
        std::size_t openedSize;
        std::size_t readBeforeChange;
        std::size_t sizeAfterChange;
        bool rewrite = false;  // new bytes in place, at the same size
    };
    const Case cases[] = {
        {"grows before reading", 3000, 0, 3001},
        {"grows while read", 300'000, 100'000, 40'000'000},
        {"grows by a byte right before its end", 300'000, 299'999, 300'001},
        {"shrinks while read", 300'000, 100'000, 200'000},
        {"emptied while read", 300'000, 10, 0},
        {"rewritten in place while read", 300'000, 100'000, 300'000, true},
        {"rewritten in place right before its last byte", 300'000, 299'999, 300'000, true},
    };
    TemporaryFolder scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = scratch.file("clip.m4a");
        test::writeFile(path, test::patternBytes(c.openedSize));
        auto payload = Payload::fromFile(path);
        ASSERT_TRUE(payload);
        MultipartBody body("B", "f", "v", "n", "t", *payload);
        auto headSize = multipartHead("B", "f", "v", "n", "t").size();
        std::string given(headSize + c.readBeforeChange, '\0');
        ASSERT_EQ(body.read(given.data(), given.size()), given.size());
        // Past the coarsest clock a file system may stamp times with.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (c.rewrite)
            test::writeFile(path, test::patternBytes(c.sizeAfterChange, 5));
        else
            ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.sizeAfterChange)), 0);
        std::string rest(4096, '\0');
        std::uint64_t total = given.size();
        for (;;) {
            auto got = body.read(rest.data(), rest.size());
            if (!got)
                break;
            ASSERT_NE(*got, 0u) << "the body ended as if complete";
            total += *got;
        }
        EXPECT_EQ(body.payloadProblem(), PayloadProblem::changed);
        EXPECT_LT(total, body.length());
        EXPECT_FALSE(body.read(rest.data(), rest.size()));
        unlink(path.c_str());
    }
}

TEST(Multipart, PayloadFromFileIsOnlyARegularFileThatOpens)
{
    TemporaryFolder scratch;
    EXPECT_FALSE(Payload::fromFile(scratch.file("missing.m4a")));
    EXPECT_FALSE(Payload::fromFile(scratch.path().string()));
    auto fifo = scratch.file("pipe.m4a");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(Payload::fromFile(fifo));
}

}  // namespace
}  // namespace vorn
