/*
 * Checks how shared images and audio recordings travel: which delivery an item gets, what the
 * multipart body holds when it reaches the service, and which sizes or file changes stop an
 * upload. deliveryFor turns a shared item into a delivery, the helpers pick the image or the
 * recording out of it, and a ShareSender posts its payload to a loopback server. The tests then
 * read the recorded requests back and take their bodies apart. Size limits and changed files are
 * provoked with sparse files and truncate.
 */
#include "share/delivery/ShareSender.h"
#include "share/intake/CommandLine.h"
#include "share/service/MeetingUpload.h"
#include "share/service/Multipart.h"
#include "tests/files/ShareBody.h"
#include "tests/files/TestFiles.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestImages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <unistd.h>

namespace vorn {
namespace {

using test::FormPart;
using test::LoopbackServer;
using test::ReceivedRequest;
using test::ScriptedReply;

// The bytes an item goes out with as an image upload, as the share decides; nothing when it
// goes otherwise (or not at all).
std::optional<Payload> imagePayload(const ShareContent& content)
{
    // The delivery stays in a local because get_if hands back a pointer into it; the payload is
    // copied out before the local goes away.
    auto delivery = deliveryFor(content);
    const auto* image = delivery ? std::get_if<ImageDelivery>(&*delivery) : nullptr;
    return image ? std::optional<Payload>(image->jpeg) : std::nullopt;
}

// Nothing can mean two things here: the item did not become an image upload, or its payload could
// not be read. imagePayload alone tells the two apart.
std::optional<std::string> imageBytes(const ShareContent& content)
{
    auto payload = imagePayload(content);
    return payload ? payload->readAll() : std::nullopt;
}

// The recording an item goes out as, as the share decides; nothing when it goes otherwise.
std::optional<RecordingDelivery> recordingOf(const ShareContent& content)
{
    auto delivery = deliveryFor(content);
    const auto* recording = delivery ? std::get_if<RecordingDelivery>(&*delivery) : nullptr;
    return recording ? std::optional<RecordingDelivery>(*recording) : std::nullopt;
}

// The bytes with a JPEG's first three in front: sent as they are, never decoded.
std::string jpegMarked(std::string bytes)
{
    // Overwrites and does not insert, so 500 bytes stay 500. The min keeps the replaced range
    // inside a shorter string: an empty one grows to just the three marker bytes.
    bytes.replace(0, std::min<std::size_t>(3, bytes.size()), "\xFF\xD8\xFF");
    return bytes;
}

ImageValue checkerboard(int width, int height)
{
    ImageValue image {width, height, width * 4, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 4))};
    // Each fourth byte is alpha and stays opaque; the others step by 37 and wrap at 256, so the
    // first two pixels are 0, 37, 74, 255 and 148, 185, 222, 255.
    for (std::size_t i = 0; i < image.rgba.size(); ++i)
        image.rgba[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : (i * 37) % 256);
    return image;
}

class ImageAndMeetingUpload : public ::testing::Test {
protected:
    // The one request the service received, split into its form parts.
    std::vector<FormPart> onlyUpload(const std::string& target)
    {
        // EXPECT does not leave the function, and ASSERT can't be used where a value is returned,
        // so a wrong count needs its own return before front() is called. Callers assert the part
        // count and stop there.
        auto received = service.requests();
        EXPECT_EQ(received.size(), 1u);
        if (received.size() != 1)
            return {};
        const auto& request = received.front();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, target);
        EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
        // The boundary is taken out of the header and the full header is rebuilt from it, so a
        // difference in the text around the boundary shows up as a mismatch.
        auto boundary = test::boundaryOf(request.header("Content-Type").value_or(""));
        EXPECT_EQ(request.header("Content-Type"), multipartContentType(boundary));
        EXPECT_EQ(boundary.size(), 47u);
        auto parts = test::parseShareBody(request.body, boundary);
        EXPECT_TRUE(parts) << "not the share tool's body shape";
        return parts ? *parts : std::vector<FormPart> {};
    }

    // Declaration order matters: sender's initialiser asks service for its URL, so service has to
    // be built first. GoogleTest builds a new fixture for each test, so no requests carry over.
    test::TemporaryFolder scratch;
    LoopbackServer service;
    ShareSender sender {ServiceAccount {*Url::parse(service.url("/api/v1")), "token-1"}};
};

// Looks at the delivery without sending anything. The JPEG file is a marker in front of pattern
// bytes, so getting the same 500 bytes back shows that it was not decoded and encoded again.
TEST_F(ImageAndMeetingUpload, ImageItemsGoAsJpegFilesAsTheyAreAndAsTheJpegEverythingElseConvertsTo)
{
    auto jpegFile = scratch.file("photo.jpg");
    const std::string jpeg = jpegMarked(test::patternBytes(500));
    test::writeFile(jpegFile, jpeg);
    auto png = scratch.file("photo.png");
    test::writeFile(png, test::tinyPng());
    auto empty = scratch.file("empty.png");
    test::writeFile(empty, "");
    auto image = checkerboard(4, 3);

    EXPECT_EQ(imageBytes(sharedFile(jpegFile)), jpeg);
    auto converted = imageBytes(sharedFile(png));
    ASSERT_TRUE(converted);
    auto decoded = test::decodeJpeg(*converted);
    ASSERT_TRUE(decoded) << "a PNG file goes as JPEG";
    EXPECT_EQ(decoded->width, 2);
    EXPECT_EQ(decoded->height, 2);
    // Byte equality with a direct encodeJpeg call pins both the pixels and the setting of 80 the
    // share encodes with.
    EXPECT_EQ(imageBytes(SharedImage {image}), encodeJpeg(image, 80));
    // A file that holds no picture, or can't be read, is no image upload (it goes as a file).
    EXPECT_EQ(imageBytes(SharedFile {empty, "empty.png", "image/png"}), std::nullopt);
    EXPECT_EQ(imageBytes(SharedFile {scratch.file("gone.png"), "gone.png", "image/png"}), std::nullopt);
    EXPECT_EQ(imageBytes(SharedText {"not an image"}), std::nullopt);
    EXPECT_EQ(imageBytes(SharedImage {ImageValue {0, 0, 0, {}}}), std::nullopt) << "pixels that don't encode";
}

TEST_F(ImageAndMeetingUpload, RecordingItemsKeepTheFilesNameAndAreReadOnlyWhenSent)
{
    auto recording = scratch.file("Weekly sync.m4a");
    test::writeFile(recording, "ftyp audio");
    auto audio = recordingOf(SharedFile {recording, "Weekly sync.m4a", "audio/mp4"});
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->audio.readAll(), "ftyp audio");
    EXPECT_EQ(audio->filename, "Weekly sync.m4a");
    // A recording that can't be opened goes as a file, whose upload then says it can't be read.
    EXPECT_FALSE(recordingOf(SharedFile {scratch.file("lost.mp3"), "lost.mp3", "audio/mpeg"}));
    // Uses the file that was accepted above with just the type changed, so a missing file can't be
    // the cause.
    EXPECT_FALSE(recordingOf(SharedFile {recording, "Weekly sync.m4a", "video/mp4"})) << "only audio types are recordings";
}

// The cut is at the last dot, so a.b.m4a keeps its first one. A dot in front position is no cut,
// since .m4a would otherwise leave an empty title.
TEST(MeetingTitle, DropsTheLastExtensionUnlessTheNameIsOnlyAnExtension)
{
    EXPECT_EQ(meetingTitle("Weekly sync.m4a"), "Weekly sync");
    EXPECT_EQ(meetingTitle("a.b.m4a"), "a.b");
    EXPECT_EQ(meetingTitle("memo"), "memo");
    EXPECT_EQ(meetingTitle(".m4a"), ".m4a");
    EXPECT_EQ(meetingTitle("shared.m4a"), "shared");
    EXPECT_EQ(meetingTitle(""), "");
}

// PNG, GIF and SVG files go as the JPEG they convert to, with white where they were
// transparent; the picture keeps its size and colours.
TEST_F(ImageAndMeetingUpload, ImageFilesOfOtherFormatsAreUploadedAsJpegOnWhite)
{
    const test::Rgba red {255, 0, 0}, blue {0, 0, 255}, white {255, 255, 255};
    struct Case {
        const char* name;
        std::string bytes;
        int width;
        int height;
        std::vector<std::pair<std::pair<int, int>, test::Rgba>> pixels;  // (x, y) and the colour there
    };
    // The sample points at x 4 and 27 of 32 lie well away from the middle, because JPEG is lossy
    // and smears colour near an edge.
    const Case cases[] = {
        {"diagram.png", test::halfTransparentPng(), 32, 16, {{{4, 8}, red}, {{27, 8}, white}}},
        {"diagram.svg", test::halfBlueSvg(), 32, 16, {{{4, 8}, blue}, {{27, 8}, white}}},
        // Too small to keep colours apart through JPEG's colour subsampling: its size shows.
        {"anim.gif", test::tinyGif(), 2, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The service is shared by the cases and keeps earlier requests, so this round's upload is
        // the one after the first `before` entries.
        auto before = service.requests().size();
        auto path = scratch.file(c.name);
        test::writeFile(path, c.bytes);
        auto payload = imagePayload(sharedFile(path));
        ASSERT_TRUE(payload);
        EXPECT_EQ(sender.uploadImage(*payload), ShareOutcome::succeeded("Sent to Vorn."));

        auto received = service.requests();
        ASSERT_EQ(received.size(), before + 1);
        auto boundary = test::boundaryOf(received.back().header("Content-Type").value_or(""));
        auto parts = test::parseShareBody(received.back().body, boundary);
        ASSERT_TRUE(parts);
        ASSERT_EQ(parts->size(), 2u);
        // parseShareBody puts the text field at 0 and the file at 1. The file part is called
        // shared.jpg whatever the source was, so the name diagram.svg does not go out with it.
        EXPECT_EQ((*parts)[1].filename, "shared.jpg");
        EXPECT_EQ((*parts)[1].contentType, "image/jpeg");
        auto jpeg = test::decodeJpeg((*parts)[1].content);
        ASSERT_TRUE(jpeg) << "not a JPEG";
        EXPECT_EQ(jpeg->width, c.width);
        EXPECT_EQ(jpeg->height, c.height);
        for (const auto& [at, colour] : c.pixels) {
            auto got = jpeg->at(at.first, at.second);
            EXPECT_TRUE(test::near(got, colour))
                << "at " << at.first << "," << at.second << ": " << int(got.r) << " " << int(got.g) << " " << int(got.b);
        }
    }
}

// The limit holds for the file as given, and for what it converts to: a larger file is
// refused unread, and a conversion over the limit is refused too. Nothing is sent.
TEST_F(ImageAndMeetingUpload, ImageOverTheLimitAsGivenOrAsConvertedIsRefused)
{
    auto sparse = scratch.file("huge.png");
    test::makeSparseFile(sparse, 8'000'001);
    auto noise = scratch.file("noise.png");
    test::writeFile(noise, test::noisePngWithLargeJpeg());
    // Guards the test's own premise: the PNG must fit the limit, or it would be refused for its
    // given size and not for the JPEG it turns into.
    ASSERT_LE(std::filesystem::file_size(noise), 8'000'000u);
    for (const auto& path : {sparse, noise}) {
        SCOPED_TRACE(path);
        auto payload = imagePayload(sharedFile(path));
        // Both items still count as images at this stage; the refusal and its message come from
        // uploadImage.
        ASSERT_TRUE(payload);
        EXPECT_GT(payload->size(), 8'000'000u);
        EXPECT_EQ(sender.uploadImage(*payload), ShareOutcome::failed("This image is too large to share (the limit is 8 MB)."));
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(ImageAndMeetingUpload, ImageValueIsUploadedAsAJpegOfTheSameSize)
{
    // 33 and 17 are each one more than a multiple of 8, the side of a JPEG block, so the outer
    // blocks are padded and the decoded size must not include that padding.
    auto payload = imagePayload(SharedImage {checkerboard(33, 17)});
    ASSERT_TRUE(payload);
    EXPECT_TRUE(sender.uploadImage(*payload).success);

    auto parts = onlyUpload("/api/v1/upload");
    ASSERT_EQ(parts.size(), 2u);
    const auto& jpeg = parts[1].content;
    const auto decoded = test::decodeJpeg(jpeg);
    ASSERT_TRUE(decoded) << "not a JPEG";
    EXPECT_EQ(decoded->width, 33);
    EXPECT_EQ(decoded->height, 17);
}

TEST_F(ImageAndMeetingUpload, RecordingBytesInMemoryGoUnderTheirNameWithItsTitle)
{
    // The length of 5 is needed because the bytes contain a NUL; without it the string would end
    // after ID3.
    EXPECT_EQ(sender.uploadRecording(Payload::fromBytes(std::string("ID3\0\x01", 5)), "memo.mp3"),
              ShareOutcome::succeeded("Recording sent to Vorn."));

    auto parts = onlyUpload("/api/v1/meetings/upload");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "meeting_title");
    EXPECT_EQ(parts[0].content, "memo");
    EXPECT_EQ(parts[1].filename, "memo.mp3");
    EXPECT_EQ(parts[1].contentType, "audio/mpeg");
    EXPECT_EQ(parts[1].content, std::string("ID3\0\x01", 5));
}

// Goes the whole way from file to parsed body. The title loses the extension while the file part
// keeps it, and an m4a is labelled audio/mpeg just like the mp3 above.
TEST_F(ImageAndMeetingUpload, RecordingFileKeepsItsNameAndGivesTheTitle)
{
    auto path = scratch.file("Weekly sync.m4a");
    test::writeFile(path, test::patternBytes(70000));
    auto audio = recordingOf(sharedFile(path));
    ASSERT_TRUE(audio);
    EXPECT_TRUE(sender.uploadRecording(audio->audio, audio->filename).success);

    auto parts = onlyUpload("/api/v1/meetings/upload");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].content, "Weekly sync");
    EXPECT_EQ(parts[1].filename, "Weekly sync.m4a");
    EXPECT_EQ(parts[1].contentType, "audio/mpeg");
    // EXPECT_TRUE on the comparison keeps a mismatch from printing two strings of 70000 bytes.
    EXPECT_TRUE(parts[1].content == test::patternBytes(70000));
}

// Each upload tells the sender's observer how far its body has gone, to the last byte the
// service received.
TEST_F(ImageAndMeetingUpload, EveryUploadReportsItsProgressToTheSendersObserver)
{
    // Declared before the sender whose callback holds a reference to it, so that it outlives the
    // local pointer to that sender.
    std::vector<TransferProgress> reports;
    auto observing
        = std::make_shared<ShareSender>(sender.account(), [&](const TransferProgress& progress) { reports.push_back(progress); });
    auto image = scratch.file("photo.png");
    // These bytes are no PNG. They can be sent because Payload::fromFile loads the file directly,
    // without going through deliveryFor and its conversion.
    test::writeFile(image, test::patternBytes(2'000'000));
    auto recording = scratch.file("Weekly sync.m4a");
    test::writeFile(recording, test::patternBytes(3'000'000));
    struct Case {
        const char* name;
        // Stored as a function so that the upload runs inside the loop, between the clearing of
        // the reports and the checks on them.
        std::function<bool()> upload;
    };
    const Case cases[] = {
        {"image",
         [&] {
             return observing->uploadImage(*Payload::fromFile(image)).success;
         }},
        {"recording",
         [&] {
             return observing->uploadRecording(*Payload::fromFile(recording), "Weekly sync.m4a").success;
         }},
        {"attachment",
         [&] {
             // This upload has to come back with a string to count as done, so the case scripts a
             // 201 reply with an id; the other two script none.
             service.reply(ScriptedReply::status(201, R"({"id":"att_1"})"));
             return std::holds_alternative<std::string>(observing->uploadAttachment(sharedFile(recording)));
         }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        reports.clear();
        auto before = service.requests().size();
        ASSERT_TRUE(each.upload());
        auto received = service.requests();
        ASSERT_EQ(received.size(), before + 1);
        ASSERT_FALSE(reports.empty());
        // The body includes the multipart framing, so the last report has to exceed the file's own
        // size to match what the service counted.
        EXPECT_EQ(reports.back().sent, static_cast<long long>(received.back().bodyBytes));
        EXPECT_EQ(reports.back().total, reports.back().sent);
    }
}

// The limits are decimal and refuse only what is strictly larger; a refusal sends nothing.
TEST(UploadLimits, AreExactByteCounts)
{
    struct Case {
        const char* name;
        std::uint64_t size;
        bool image;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"at-limit.jpg", 8'000'000, true, std::nullopt},
        {"over-limit.jpg", 8'000'001, true, "This image is too large to share (the limit is 8 MB)."},
        {"at-limit.m4a", 240'000'000, false, std::nullopt},
        {"over-limit.m4a", 240'000'001, false, "This recording is too large to share (the limit is 240 MB)."},
    };
    test::TemporaryFolder scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case allows absolute checks on its request list. The checks need
        // just the byte count, the start and the last 4096 bytes of a body, not all 240 MB.
        LoopbackServer service({}, 64 * 1024);
        ShareSender sender(ServiceAccount {*Url::parse(service.url("/api/v1")), "token-1"});
        auto path = scratch.file(c.name);
        test::makeSparseFile(path, c.size);
        auto payload = Payload::fromFile(path);
        ASSERT_TRUE(payload);
        auto outcome = c.image ? sender.uploadImage(*payload) : sender.uploadRecording(*payload, c.name);
        unlink(path.c_str());
        if (c.refusal) {
            EXPECT_EQ(outcome, ShareOutcome::failed(*c.refusal));
            EXPECT_TRUE(service.requests().empty());
            continue;
        }
        EXPECT_TRUE(outcome.success) << outcome.message;
        auto received = service.requests();
        ASSERT_EQ(received.size(), 1u);
        auto boundary = test::boundaryOf(received[0].header("Content-Type").value_or(""));
        // Rebuilds the expected opening from the boundary found in the request. Images carry a
        // fixed message, recordings a title made from the name: at-limit.m4a gives at-limit.
        auto head = c.image ? multipartHead(boundary, "message", "I've shared an image with you.", "shared.jpg", "image/jpeg")
                            : multipartHead(boundary, "meeting_title", meetingTitle(c.name), c.name, "audio/mpeg");
        auto close = multipartClose(boundary);
        EXPECT_EQ(received[0].bodyBytes, head.size() + c.size + close.size());
        EXPECT_EQ(received[0].body.substr(0, head.size()), head);
        // A sparse file reads as zeros, so the body ends in zeros and the closing boundary. With a
        // 47-character boundary and the close that parseShareBody expects, that is 4041 zeros and
        // 55 bytes.
        EXPECT_EQ(received[0].bodyTail, std::string(4096 - close.size(), '\0') + close);
    }
}

// A file is opened when it is loaded and read while its body is sent; one that grew or
// shrank in between fails the share, and the service never gets a complete body: what
// went out stops short of the length announced.
TEST_F(ImageAndMeetingUpload, FileThatChangedAfterLoadingIsNotSent)
{
    struct Case {
        const char* name;
        std::size_t loadedSize;
        std::uint64_t sizeWhenSent;
    };
    // The sizes stay under both upload limits, so a size refusal can't be what stops these. The
    // m4a cases differ by a single byte, the smallest change that has to be noticed.
    const Case cases[] = {
        {"grown.jpg", 5, 7'000'000},         {"shrunk.jpg", 3'000'000, 1'000'000}, {"emptied.jpg", 300'000, 0},
        {"grown.m4a", 1'000'000, 1'000'001}, {"shrunk.m4a", 2'000'000, 1'999'999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = service.requests().size();
        auto path = scratch.file(c.name);
        bool image = std::string_view(c.name).ends_with(".jpg");
        // Without the marker the pattern bytes would hold no picture, and the jpg cases would get
        // no image payload to send.
        test::writeFile(path, image ? jpegMarked(test::patternBytes(c.loadedSize)) : test::patternBytes(c.loadedSize));
        std::optional<Payload> payload;
        if (image)
            payload = imagePayload(sharedFile(path));
        else if (auto audio = recordingOf(sharedFile(path)))
            payload = audio->audio;
        ASSERT_TRUE(payload);
        // truncate resizes the file in place, in either direction, and fills growth with zeros.
        // The payload was made before this, at the old size.
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.sizeWhenSent)), 0);
        auto outcome = image ? sender.uploadImage(*payload) : sender.uploadRecording(*payload, c.name);
        EXPECT_EQ(outcome, ShareOutcome::failed("The file changed while it was being sent. Nothing was shared."));
        auto received = service.requests();
        // Looks just at this round's requests; none at all passes too. A missing Content-Length
        // counts as 0, and as no unsigned byte count is below 0, the check then fails.
        for (auto i = before; i < received.size(); ++i)
            EXPECT_LT(received[i].bodyBytes, std::stoull(received[i].header("Content-Length").value_or("0")));
    }
}

}  // namespace
}  // namespace vorn
