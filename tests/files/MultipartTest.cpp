#include "share/client/Multipart.h"
#include "tests/files/LoopbackService.h"
#include "tests/files/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {
namespace {

using test::ScratchDir;

// The body file as writeMultipartFile leaves it, read back from the start.
std::optional<std::string> streamedBody(const ShareSender::SharedFile& file, const std::string& boundary)
{
    auto destination = TemporaryBodyFile::create();
    if (!destination || !writeMultipartFile(file, boundary, destination->fd()))
        return std::nullopt;
    std::string body;
    char chunk[65536];
    lseek(destination->fd(), 0, SEEK_SET);
    for (ssize_t got; (got = read(destination->fd(), chunk, sizeof chunk)) > 0;)
        body.append(chunk, static_cast<std::size_t>(got));
    return body;
}

ShareSender::SharedFile sharedFile(const std::string& path, std::string filename)
{
    return { Url::fromFilePath(path), std::move(filename), 0 };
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
    EXPECT_EQ(body, std::string("--B\r\n"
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
// lines of its own; both forms write an apostrophe and two spaces in their places.
TEST(Multipart, QuoteCarriageReturnAndLineFeedAreCleanedInBothForms)
{
    ScratchDir scratch;
    auto path = scratch.file("plain.txt");
    test::writeFile(path, "contents");
    std::string hostile = "a\"b\rc\nd.txt\"\r\nContent-Type: text/html";
    std::string cleaned = "a'b c d.txt'  Content-Type: text/html";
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
    ScratchDir scratch;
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
        { "page.html", "text/html" },
        { "data.json", "application/json" },
        { "script.py", nullptr },
        { "song.ogg", nullptr },
        { "voice.opus", nullptr },
        { "disk.iso", nullptr },
        { "report.pdf", "application/pdf" },
        { "archive.zzqxv", "application/octet-stream" },
        { "no-extension", "application/octet-stream" },
    };
    ScratchDir scratch;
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
        { "empty.pdf", 0, "application/pdf" },
        { "notes", 17, "application/octet-stream" },
        { "archive.zzqxv", 1000, "application/octet-stream" },
        { "one-chunk.txt", kMultipartChunkBytes, "text/plain" },
        { "chunks.png", 2 * kMultipartChunkBytes + 7, "image/png" },
        { "Quarterly \"final\".pdf", 3 * kMultipartChunkBytes - 1, "application/pdf" },
    };
    ScratchDir scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = scratch.file(c.name);
        auto contents = test::patternBytes(c.size, static_cast<unsigned>(c.size));
        test::writeFile(path, contents);
        auto boundary = makeBoundary();
        auto streamed = streamedBody(sharedFile(path, c.name), boundary);
        ASSERT_TRUE(streamed);
        EXPECT_TRUE(*streamed == buildMultipartBody(boundary, "filename", c.name, c.name, c.contentType, contents));
        EXPECT_TRUE(*streamed == buildMultipartBody(boundary, "filename", c.name, c.name, c.contentType,
                                                    *Payload::fromFile(path)));
    }
}

// A source on another file system (tmpfs here) is copied through the chunk buffer
// instead of by the kernel; the bytes are the same.
TEST(Multipart, StreamsFromAnotherFileSystem)
{
    test::TemporaryDirectoryScope tmp;
    struct stat shm {}, body {};
    if (stat("/dev/shm", &shm) != 0 || stat(tmp.dir().path().c_str(), &body) != 0 || shm.st_dev == body.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    std::string path = "/dev/shm/vorn-files-test-" + std::to_string(getpid()) + ".bin";
    auto contents = test::patternBytes(kMultipartChunkBytes + 99);
    test::writeFile(path, contents);
    auto boundary = makeBoundary();
    auto streamed = streamedBody(sharedFile(path, "cross.bin"), boundary);
    unlink(path.c_str());
    ASSERT_TRUE(streamed);
    EXPECT_TRUE(*streamed
                == buildMultipartBody(boundary, "filename", "cross.bin", "cross.bin", "application/octet-stream",
                                      contents));
}

TEST(Multipart, BodiesOfTheSameFileDifferOnlyInTheBoundary)
{
    ScratchDir scratch;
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

TEST(Multipart, SourceThatCannotBeReadOrDestinationThatCannotBeWrittenFails)
{
    ScratchDir scratch;
    auto destination = TemporaryBodyFile::create();
    ASSERT_TRUE(destination);
    auto boundary = makeBoundary();
    EXPECT_FALSE(writeMultipartFile(sharedFile(scratch.file("missing.pdf"), "missing.pdf"), boundary, destination->fd()));
    EXPECT_FALSE(writeMultipartFile(sharedFile(scratch.path().string(), "dir"), boundary, destination->fd()));
    auto fifo = scratch.file("pipe.pdf");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(writeMultipartFile(sharedFile(fifo, "pipe.pdf"), boundary, destination->fd()));
    auto web = *Url::parse("https://example.com/report.pdf");
    EXPECT_FALSE(writeMultipartFile({ web, "report.pdf", 0 }, boundary, destination->fd()));

    auto path = scratch.file("report.pdf");
    test::writeFile(path, "pdf");
    int readOnly = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_FALSE(writeMultipartFile(sharedFile(path, "report.pdf"), boundary, readOnly));
    close(readOnly);
}

TEST(Multipart, PayloadFromFileIsReadOnlyWhenItStillHasTheSizeItWasOpenedWith)
{
    ScratchDir scratch;
    auto path = scratch.file("clip.m4a");
    auto contents = test::patternBytes(3000);
    test::writeFile(path, contents);

    auto unchanged = Payload::fromFile(path);
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->size(), 3000u);
    Bytes body = "head";
    ASSERT_TRUE(unchanged->appendTo(body));
    EXPECT_TRUE(body == "head" + contents);

    auto shrinks = Payload::fromFile(path);
    ASSERT_EQ(truncate(path.c_str(), 1000), 0);
    body = "head";
    EXPECT_FALSE(shrinks->appendTo(body));
    EXPECT_EQ(body, "head");

    auto grows = Payload::fromFile(path);
    test::writeFile(path, contents + "more");
    body.clear();
    EXPECT_FALSE(grows->appendTo(body));
    EXPECT_FALSE(buildMultipartBody("B", "f", "v", "n", "t", *grows));

    EXPECT_FALSE(Payload::fromFile(scratch.file("missing.m4a")));
    EXPECT_FALSE(Payload::fromFile(scratch.path().string()));
    auto fifo = scratch.file("pipe.m4a");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(Payload::fromFile(fifo));
}

TEST(TemporaryBodyFile, IsPrivateAndHasNoNameOnceCreated)
{
    test::TemporaryDirectoryScope tmp;
    EXPECT_EQ(temporaryDirectory(), tmp.dir().path().string());
    auto file = TemporaryBodyFile::create();
    ASSERT_TRUE(file);
    EXPECT_TRUE(tmp.leftovers().empty());
    struct stat info {};
    ASSERT_EQ(fstat(file->fd(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_nlink, 0u);
    EXPECT_EQ(write(file->fd(), "body", 4), 4);
}

TEST(TemporaryBodyFile, UsesTmpWithoutTmpdirAndFailsInADirectoryThatIsNotThere)
{
    test::TemporaryDirectoryScope tmp;
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(temporaryDirectory(), "/tmp");
    unsetenv("TMPDIR");
    EXPECT_EQ(temporaryDirectory(), "/tmp");
    setenv("TMPDIR", (tmp.dir().path() / "gone").c_str(), 1);
    EXPECT_FALSE(TemporaryBodyFile::create());
}

}  // namespace
}  // namespace vorn
