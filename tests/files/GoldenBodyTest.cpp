// The upload bodies on the wire, compared byte for byte with golden bodies recorded from
// earlier builds (tests/files/golden). Each golden file is a body with its payload cut out
// and its boundary written as kGoldenBoundary: the head, then the close. Every case goes
// through the sender as a share would, to a real HTTP service on loopback.

#include "devservice/Sha256.h"
#include "share/delivery/ShareSender.h"
#include "share/intake/CommandLine.h"
#include "tests/files/ShareBody.h"
#include "tests/files/TestFiles.h"
#include "tests/support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <unistd.h>

namespace vorn {
namespace {

constexpr std::string_view kGoldenBoundary = "vorn-share-00000000-0000-4000-8000-000000000000";
// "\r\n--", the boundary, "--\r\n".
constexpr std::size_t kCloseBytes = 4 + 47 + 4;
// Bodies up to this size are kept whole by the service, and compared as bytes as well.
constexpr std::size_t kKeptBodyBytes = 64 * 1024;

enum class Kind { attachment, imageFile, imageBytes, meetingFile, meetingBytes };

struct GoldenCase {
    const char* golden;  // file name under tests/files/golden
    Kind kind;
    std::string name;  // the file's name on disk, or for an attachment its SharedFile name
    std::uint64_t size;  // payload bytes: a pattern when small, zeros (a sparse file) when large
};

const GoldenCase kCases[] = {
    {"attachment-empty", Kind::attachment, "report.pdf", 0},
    {"attachment-small-no-extension", Kind::attachment, "notes", 17},
    {"attachment-small-unknown-type", Kind::attachment, "archive.zzqxv", 1000},
    {"attachment-name-cleaned", Kind::attachment, "Quarterly \"final\"\r\nreport.pdf", 1000},
    {"attachment-name-utf8", Kind::attachment, "Grüße – Übersicht.txt", 100},
    {"attachment-limit", Kind::attachment, "limit.bin", 52'428'800},
    {"image-bytes-empty", Kind::imageBytes, "", 0},
    {"image-file-small", Kind::imageFile, "photo.jpg", 500},
    {"image-bytes-small", Kind::imageBytes, "", 300},
    {"image-file-limit", Kind::imageFile, "big.jpg", 8'000'000},
    {"meeting-file-empty", Kind::meetingFile, "Weekly sync.m4a", 0},
    {"meeting-file-small", Kind::meetingFile, "a.b.m4a", 700},
    {"meeting-file-only-extension", Kind::meetingFile, ".m4a", 10},
    {"meeting-name-cleaned", Kind::meetingFile, "Take \"2\"\r\n.m4a", 50},
    {"meeting-name-utf8", Kind::meetingFile, "Réunion d’équipe.m4a", 64},
    {"meeting-bytes-small", Kind::meetingBytes, "", 64},
    {"meeting-file-limit", Kind::meetingFile, "long recording.m4a", 240'000'000},
};

bool isLarge(const GoldenCase& c)
{
    return c.size > kKeptBodyBytes;
}

// An image file goes as it is only when it is a JPEG: its payload starts as one does.
std::string_view leadOf(const GoldenCase& c)
{
    return c.kind == Kind::imageFile ? "\xFF\xD8\xFF" : "";
}

std::string payloadOf(const GoldenCase& c)
{
    auto payload = test::patternBytes(static_cast<std::size_t>(c.size), static_cast<unsigned>(c.size) + 7);
    return payload.replace(0, leadOf(c).size(), leadOf(c));
}

// The attachment's file on disk has the extension of the name it is shared under, which
// gives its type; recordings and images are named by their file.
std::string diskNameOf(const GoldenCase& c)
{
    if (c.kind != Kind::attachment)
        return c.name;
    auto extension = extensionOf(c.name);
    return extension.empty() ? "payload" : "payload." + extension;
}

std::string replaced(std::string text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Shares the case's payload the way a share of that kind does; the outcome is the service's
// default answer.
bool share(const ShareSender& sender, const GoldenCase& c, const std::string& path)
{
    switch (c.kind) {
    case Kind::attachment: {
        SharedFile file {path, c.name, "application/octet-stream"};
        auto uploaded = sender.uploadAttachment(file);
        return std::holds_alternative<std::string>(uploaded);
    }
    case Kind::imageFile: {
        auto delivery = deliveryFor(sharedFile(path));
        auto* image = delivery ? std::get_if<ImageDelivery>(&*delivery) : nullptr;
        return image && sender.uploadImage(image->jpeg).success;
    }
    case Kind::imageBytes:
        return sender.uploadImage(Payload::fromBytes(payloadOf(c))).success;
    case Kind::meetingFile: {
        auto delivery = deliveryFor(sharedFile(path));
        auto* audio = delivery ? std::get_if<RecordingDelivery>(&*delivery) : nullptr;
        return audio && sender.uploadRecording(audio->audio, audio->filename).success;
    }
    case Kind::meetingBytes:
        return sender.uploadRecording(Payload::fromBytes(payloadOf(c)), "shared.m4a").success;
    }
    return false;
}

TEST(GoldenBodies, UploadBodiesAreByteForByteTheRecordedOnes)
{
    test::TemporaryFolder scratch;
    test::TemporaryDirectoryScope tmp;
    test::LoopbackServer service({}, kKeptBodyBytes);
    ShareSender sender(ServiceAccount {*Url::parse(service.url("/api/v1")), "token-1"});
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.golden);
        std::string path;
        if (c.kind != Kind::imageBytes && c.kind != Kind::meetingBytes) {
            path = scratch.file(diskNameOf(c));
            if (isLarge(c)) {
                test::makeSparseFile(path, c.size);
                std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << leadOf(c);
            } else
                test::writeFile(path, payloadOf(c));
        }

        service.reply(test::ScriptedReply::status(201, R"({"id":"att-1"})"));
        ASSERT_TRUE(share(sender, c, path));
        if (!path.empty())
            unlink(path.c_str());
        auto received = service.requests().back();
        auto boundary = test::boundaryOf(received.header("Content-Type").value_or(""));
        ASSERT_EQ(boundary.size(), kGoldenBoundary.size());

        auto frame = test::readFile(std::string(VORN_GOLDEN_BODIES) + "/" + c.golden + ".frame");
        ASSERT_GT(frame.size(), kCloseBytes) << "no golden body " << c.golden;
        auto head = replaced(frame.substr(0, frame.size() - kCloseBytes), kGoldenBoundary, boundary);
        auto close = replaced(frame.substr(frame.size() - kCloseBytes), kGoldenBoundary, boundary);
        EXPECT_EQ(received.bodyBytes, head.size() + c.size + close.size());
        if (!isLarge(c)) {
            EXPECT_EQ(received.body, head + payloadOf(c) + close);
            continue;
        }
        // A large payload is all zero bytes after its lead: its digest stands for the bytes.
        devservice::Sha256 expected;
        expected.update(head);
        expected.update(leadOf(c));
        std::string zeros(1024 * 1024, '\0');
        for (std::uint64_t left = c.size - leadOf(c).size(); left > 0; left -= std::min<std::uint64_t>(left, zeros.size()))
            expected.update(std::string_view(zeros).substr(0, std::min<std::uint64_t>(left, zeros.size())));
        expected.update(close);
        EXPECT_EQ(received.bodySha256, expected.hex());
        EXPECT_EQ(received.body, (head + std::string(leadOf(c)) + zeros).substr(0, kKeptBodyBytes));
    }
    EXPECT_EQ(tmp.leftovers(), std::vector<std::string> {});
}

}  // namespace
}  // namespace vorn
