#include "share/client/MeetingUpload.h"
#include "share/client/Multipart.h"
#include "share/session/JpegConverter.h"
#include "share/session/ShareSender.h"
#include "tests/files/ShareBody.h"
#include "tests/files/TestFiles.h"
#include "tests/support/LoopbackServer.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <functional>

#include <unistd.h>

namespace vorn {
namespace {

using test::FormPart;
using test::LoopbackServer;
using test::ReceivedRequest;
using test::ScriptedReply;

// A provider that delivers `item` (or `error`) for one type identifier.
ItemProvider providerOf(const std::string& type, std::optional<Item> item, std::string error = "load failed")
{
    return ItemProvider({type},
                        [item, error](const std::string&) { return item ? LoadResult::of(*item) : LoadResult::failure(error); });
}

std::optional<std::string> contentsOf(const std::optional<Payload>& payload)
{
    if (!payload)
        return std::nullopt;
    Bytes bytes(payload->size(), '\0');
    for (std::size_t at = 0; at < bytes.size();) {
        auto got = payload->readAt(at, bytes.data() + at, bytes.size() - at);
        if (!got || *got == 0)
            return std::nullopt;
        at += *got;
    }
    return bytes;
}

ImageValue checkerboard(int width, int height)
{
    ImageValue image {width, height, width * 4, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 4))};
    for (std::size_t i = 0; i < image.rgba.size(); ++i)
        image.rgba[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : (i * 37) % 256);
    return image;
}

class ImageAndMeetingUpload : public ::testing::Test {
protected:
    // The one request the service received, split into its form parts.
    std::vector<FormPart> onlyUpload(const std::string& target)
    {
        auto received = service.requests();
        EXPECT_EQ(received.size(), 1u);
        if (received.size() != 1)
            return {};
        const auto& request = received.front();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, target);
        EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
        auto boundary = test::boundaryOf(request.header("Content-Type").value_or(""));
        EXPECT_EQ(request.header("Content-Type"), multipartContentType(boundary));
        EXPECT_EQ(boundary.size(), 47u);
        auto parts = test::parseShareBody(request.body, boundary);
        EXPECT_TRUE(parts) << "not the share tool's body shape";
        return parts ? *parts : std::vector<FormPart> {};
    }

    test::TemporaryFolder scratch;
    LoopbackServer service;
    ShareSender sender {*Url::parse(service.url("/api/v1")), "token-1", jpegFromImage};
};

TEST_F(ImageAndMeetingUpload, LoadImageTakesFilesAndBytesAsTheyAreAndConvertsOnlyImageValues)
{
    auto png = scratch.file("photo.png");
    test::writeFile(png, test::tinyPng());
    auto empty = scratch.file("empty.png");
    test::writeFile(empty, "");
    auto image = checkerboard(4, 3);

    auto bytes = [&](const ItemProvider& provider) {
        auto loaded = sender.loadImage(provider);
        EXPECT_TRUE(std::holds_alternative<std::optional<Payload>>(loaded));
        return contentsOf(std::get<std::optional<Payload>>(loaded));
    };
    EXPECT_EQ(bytes(providerOf("public.image", Url::fromFilePath(png))), test::tinyPng());
    EXPECT_EQ(bytes(providerOf("public.image", Url::fromFilePath(empty))), "");
    EXPECT_EQ(bytes(providerOf("public.image", DataItem {"\x89PNG raw"})), "\x89PNG raw");
    EXPECT_EQ(bytes(providerOf("public.image", image)), encodeJpeg(image, 80));
    // Unreadable, remote and non-image items give nothing; a URL never reaches the converter.
    EXPECT_EQ(bytes(providerOf("public.image", Url::fromFilePath(scratch.file("gone.png")))), std::nullopt);
    EXPECT_EQ(bytes(providerOf("public.image", *Url::parse("https://example.com/a.png"))), std::nullopt);
    EXPECT_EQ(bytes(providerOf("public.image", OtherItem {"a window"})), std::nullopt);
    EXPECT_EQ(bytes(providerOf("public.image", TextItem {"not an image"})), std::nullopt);

    auto failed = sender.loadImage(providerOf("public.image", std::nullopt, "provider broke"));
    ASSERT_TRUE(std::holds_alternative<LoadFailure>(failed));
    EXPECT_EQ(std::get<LoadFailure>(failed).error, "provider broke");
}

TEST_F(ImageAndMeetingUpload, LoadAudioNamesUrlsByTheirLastComponentAndEverythingElseSharedM4a)
{
    auto recording = scratch.file("Weekly sync.m4a");
    test::writeFile(recording, "ftyp audio");
    struct Case {
        const char* what;
        ItemProvider provider;
        std::optional<std::string> bytes;
        std::string filename;
    };
    const Case cases[] = {
        {"file", providerOf("public.audio", Url::fromFilePath(recording)), "ftyp audio", "Weekly sync.m4a"},
        {"missing file", providerOf("public.audio", Url::fromFilePath(scratch.file("lost.mp3"))), std::nullopt, "lost.mp3"},
        {"remote", providerOf("public.audio", *Url::parse("https://example.com/talk.ogg")), std::nullopt, "talk.ogg"},
        {"bytes", providerOf("public.audio", DataItem {"raw"}), "raw", "shared.m4a"},
        {"other", providerOf("public.audio", OtherItem {"a player"}), std::nullopt, "shared.m4a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto loaded = sender.loadAudio(c.provider);
        ASSERT_TRUE(std::holds_alternative<ShareSender::LoadedAudio>(loaded));
        const auto& audio = std::get<ShareSender::LoadedAudio>(loaded);
        EXPECT_EQ(contentsOf(audio.bytes), c.bytes);
        EXPECT_EQ(audio.filename, c.filename);
    }
    auto failed = sender.loadAudio(providerOf("public.audio", std::nullopt, "no access"));
    ASSERT_TRUE(std::holds_alternative<LoadFailure>(failed));
    EXPECT_EQ(std::get<LoadFailure>(failed).error, "no access");
}

TEST(MeetingTitle, DropsTheLastExtensionUnlessTheNameIsOnlyAnExtension)
{
    EXPECT_EQ(meetingTitle("Weekly sync.m4a"), "Weekly sync");
    EXPECT_EQ(meetingTitle("a.b.m4a"), "a.b");
    EXPECT_EQ(meetingTitle("memo"), "memo");
    EXPECT_EQ(meetingTitle(".m4a"), ".m4a");
    EXPECT_EQ(meetingTitle("shared.m4a"), "shared");
    EXPECT_EQ(meetingTitle(""), "");
}

TEST_F(ImageAndMeetingUpload, PngFileIsUploadedUnchangedAsSharedJpg)
{
    auto path = scratch.file("diagram.png");
    test::writeFile(path, test::tinyPng());
    auto loaded = sender.loadImage(*makeFileProvider(path));
    auto payload = std::get<std::optional<Payload>>(loaded);
    ASSERT_TRUE(payload);
    EXPECT_EQ(sender.uploadImage(*payload), ShareOutcome::succeeded("Sent to Vorn."));

    auto parts = onlyUpload("/api/v1/upload");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "message");
    EXPECT_EQ(parts[0].content, "I've shared an image with you.");
    EXPECT_EQ(parts[1].filename, "shared.jpg");
    EXPECT_EQ(parts[1].contentType, "image/jpeg");
    EXPECT_EQ(parts[1].content, test::tinyPng());
}

TEST_F(ImageAndMeetingUpload, ImageValueIsUploadedAsAJpegOfTheSameSize)
{
    auto loaded = sender.loadImage(*makeImageProvider(checkerboard(33, 17)));
    auto payload = std::get<std::optional<Payload>>(loaded);
    ASSERT_TRUE(payload);
    EXPECT_TRUE(sender.uploadImage(*payload).success);

    auto parts = onlyUpload("/api/v1/upload");
    ASSERT_EQ(parts.size(), 2u);
    const auto& jpeg = parts[1].content;
    tjhandle decoder = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    int result = tjDecompressHeader3(decoder, reinterpret_cast<const unsigned char*>(jpeg.data()),
                                     static_cast<unsigned long>(jpeg.size()), &width, &height, &subsampling, &colorspace);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(33 * 17 * 3));
    int decoded = tjDecompress2(decoder, reinterpret_cast<const unsigned char*>(jpeg.data()),
                                static_cast<unsigned long>(jpeg.size()), pixels.data(), 33, 0, 17, TJPF_RGB, 0);
    tjDestroy(decoder);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(decoded, 0);
    EXPECT_EQ(width, 33);
    EXPECT_EQ(height, 17);
}

TEST_F(ImageAndMeetingUpload, RawAudioBytesAreSharedM4aTitledShared)
{
    auto loaded = sender.loadAudio(providerOf("public.audio", DataItem {std::string("ID3\0\x01", 5)}));
    const auto& audio = std::get<ShareSender::LoadedAudio>(loaded);
    ASSERT_TRUE(audio.bytes);
    EXPECT_EQ(sender.uploadMeeting(*audio.bytes, audio.filename), ShareOutcome::succeeded("Recording sent to Vorn."));

    auto parts = onlyUpload("/api/v1/meetings/upload");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "meeting_title");
    EXPECT_EQ(parts[0].content, "shared");
    EXPECT_EQ(parts[1].filename, "shared.m4a");
    EXPECT_EQ(parts[1].contentType, "audio/mpeg");
    EXPECT_EQ(parts[1].content, std::string("ID3\0\x01", 5));
}

TEST_F(ImageAndMeetingUpload, RecordingFileKeepsItsNameAndGivesTheTitle)
{
    auto path = scratch.file("Weekly sync.m4a");
    test::writeFile(path, test::patternBytes(70000));
    auto loaded = sender.loadAudio(*makeFileProvider(path));
    const auto& audio = std::get<ShareSender::LoadedAudio>(loaded);
    ASSERT_TRUE(audio.bytes);
    EXPECT_TRUE(sender.uploadMeeting(*audio.bytes, audio.filename).success);

    auto parts = onlyUpload("/api/v1/meetings/upload");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].content, "Weekly sync");
    EXPECT_EQ(parts[1].filename, "Weekly sync.m4a");
    EXPECT_EQ(parts[1].contentType, "audio/mpeg");
    EXPECT_TRUE(parts[1].content == test::patternBytes(70000));
}

// Each upload tells the sender's observer how far its body has gone, to the last byte the
// service received.
TEST_F(ImageAndMeetingUpload, EveryUploadReportsItsProgressToTheSendersObserver)
{
    std::vector<TransferProgress> reports;
    auto observing = sender.observingUploads([&](const TransferProgress& progress) { reports.push_back(progress); });
    auto image = scratch.file("photo.png");
    test::writeFile(image, test::patternBytes(2'000'000));
    auto recording = scratch.file("Weekly sync.m4a");
    test::writeFile(recording, test::patternBytes(3'000'000));
    struct Case {
        const char* name;
        std::function<bool()> upload;
    };
    const Case cases[] = {
        {"image",
         [&] {
             return observing->uploadImage(*Payload::fromFile(image)).success;
         }},
        {"recording",
         [&] {
             return observing->uploadMeeting(*Payload::fromFile(recording), "Weekly sync.m4a").success;
         }},
        {"attachment",
         [&] {
             service.reply(ScriptedReply::status(201, R"({"id":"att_1"})"));
             auto file = observing->loadSharedFile(*makeFileProvider(recording));
             return file && std::holds_alternative<std::string>(observing->uploadAttachment(*file));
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
        LoopbackServer service({}, 64 * 1024);
        ShareSender sender(*Url::parse(service.url("/api/v1")), "token-1", jpegFromImage);
        auto path = scratch.file(c.name);
        test::makeSparseFile(path, c.size);
        auto payload = Payload::fromFile(path);
        ASSERT_TRUE(payload);
        auto outcome = c.image ? sender.uploadImage(*payload) : sender.uploadMeeting(*payload, c.name);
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
        auto head = c.image ? multipartHead(boundary, "message", "I've shared an image with you.", "shared.jpg", "image/jpeg")
                            : multipartHead(boundary, "meeting_title", meetingTitle(c.name), c.name, "audio/mpeg");
        auto close = multipartClose(boundary);
        EXPECT_EQ(received[0].bodyBytes, head.size() + c.size + close.size());
        EXPECT_EQ(received[0].body.substr(0, head.size()), head);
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
    const Case cases[] = {
        {"grown.jpg", 5, 7'000'000},         {"shrunk.jpg", 3'000'000, 1'000'000}, {"emptied.jpg", 300'000, 0},
        {"grown.m4a", 1'000'000, 1'000'001}, {"shrunk.m4a", 2'000'000, 1'999'999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = service.requests().size();
        auto path = scratch.file(c.name);
        test::writeFile(path, test::patternBytes(c.loadedSize));
        bool image = std::string_view(c.name).ends_with(".jpg");
        std::optional<Payload> payload;
        if (image)
            payload = std::get<std::optional<Payload>>(sender.loadImage(*makeFileProvider(path)));
        else
            payload = std::get<ShareSender::LoadedAudio>(sender.loadAudio(*makeFileProvider(path))).bytes;
        ASSERT_TRUE(payload);
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.sizeWhenSent)), 0);
        auto outcome = image ? sender.uploadImage(*payload) : sender.uploadMeeting(*payload, c.name);
        EXPECT_EQ(outcome, ShareOutcome::failed("The file changed while it was being sent. Nothing was shared."));
        auto received = service.requests();
        for (auto i = before; i < received.size(); ++i)
            EXPECT_LT(received[i].bodyBytes, std::stoull(received[i].header("Content-Length").value_or("0")));
    }
}

}  // namespace
}  // namespace vorn
