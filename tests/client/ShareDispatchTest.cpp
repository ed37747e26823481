#include "share/delivery/ShareSender.h"
#include "share/intake/CommandLine.h"
#include "tests/client/OutcomePrinting.h"
#include "tests/files/TestFiles.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorn {
namespace {

using test::LoopbackServer;
using test::ReceivedRequest;
using test::ScriptedReply;

// What a decision comes to, in a few words: the item that decides and how it goes.
std::string describe(const std::optional<DecidedShare>& decided)
{
    if (!decided)
        return "none";
    std::string how = std::visit(
        [](const auto& delivery) -> std::string {
            using Kind = std::decay_t<decltype(delivery)>;
            if constexpr (std::is_same_v<Kind, ChatDelivery>)
                return "chat: " + delivery.text;
            else if constexpr (std::is_same_v<Kind, ImageDelivery>)
                return delivery.jpeg.isJpeg() ? "image: jpeg" : "image: as given";
            else if constexpr (std::is_same_v<Kind, RecordingDelivery>)
                return "recording: " + delivery.filename;
            else if constexpr (std::is_same_v<Kind, FileDelivery>)
                return "file: " + delivery.file.name;
            else
                return "refused: " + delivery.outcome.message;
        },
        decided->delivery);
    return std::to_string(decided->item) + " " + how;
}

ShareItem text(std::string value)
{
    return {SharedText {std::move(value)}, "--text"};
}

ShareItem link(const std::string& address)
{
    return {WebLink {*Url::parse(address)}, address};
}

ShareItem picture(ImageValue image)
{
    return {SharedImage {std::move(image)}, "--clipboard"};
}

ShareItem file(const SharedFile& shared)
{
    return {shared, shared.path};
}

// The first item that can be sent decides, and each kind goes its one way: the table is the
// whole rule, over items as the command line and the clipboard make them.
TEST(ShareDecision, TheFirstItemThatCanBeSentDecidesAndHowItGoes)
{
    test::TemporaryFolder scratch;
    auto write = [&](const std::string& name, const std::string& contents) {
        auto path = scratch.file(name);
        test::writeFile(path, contents);
        return sharedFile(path);
    };
    auto recording = write("Weekly sync.m4a", "ftyp M4A audio");
    auto png = write("photo.png", test::tinyPng());
    auto jpeg = write("photo.jpg", "\xFF\xD8\xFF\xE0 not decoded");
    auto notAnImage = write("broken.png", "no picture in here");
    auto pdf = write("report.pdf", "%PDF-1.7");
    SharedFile lostRecording {scratch.file("lost.mp3"), "lost.mp3", "audio/mpeg"};
    ImageValue pixel {1, 1, 4, {255, 0, 0, 255}};
    ImageValue noPixels {0, 0, 0, {}};

    struct Case {
        const char* name;
        std::vector<ShareItem> items;
        std::string decided;
    };
    const Case cases[] = {
        {"no items", {}, "none"},
        {"a picture that doesn't encode", {picture(noPixels)}, "none"},
        {"a picture that doesn't encode, then a text", {picture(noPixels), text("t")}, "1 chat: t"},
        {"a text", {text(" padded \n")}, "0 chat:  padded \n"},
        {"an empty text decides, and is refused",
         {text(""), text("later")},
         "0 refused: There is nothing here that can be shared."},
        {"a link", {link("https://example.org/a%20b?q=1#f")}, "0 chat: Take a look at this: https://example.org/a%20b?q=1#f"},
        {"a picture", {picture(pixel)}, "0 image: jpeg"},
        {"a recording", {file(recording)}, "0 recording: Weekly sync.m4a"},
        {"a recording that can't be opened goes as a file", {file(lostRecording)}, "0 file: lost.mp3"},
        {"an image file of another format", {file(png)}, "0 image: jpeg"},
        {"a JPEG file", {file(jpeg)}, "0 image: jpeg"},
        {"an image file no loader reads goes as a file", {file(notAnImage)}, "0 file: broken.png"},
        {"any other file", {file(pdf)}, "0 file: report.pdf"},
        {"only the first of several", {text("first"), file(pdf), link("https://vorn.example/third")}, "0 chat: first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(decideShare(c.items)), c.decided);
    }
}

class ShareFirstSendable : public testing::Test {
protected:
    ShareResult share(const std::vector<ShareItem>& items)
    {
        ShareSender sender(ServiceAccount {*Url::parse(server.url("/api")), "tok"});
        return shareFirstSendable(sender, items, kNoneCan);
    }

    // The chat messages that reached the service, in order.
    std::vector<std::string> chatMessages() const
    {
        std::vector<std::string> messages;
        for (const auto& request : server.requests()) {
            EXPECT_EQ(request.target, "/api/chat");
            messages.push_back(nlohmann::json::parse(request.body).at("message"));
        }
        return messages;
    }

    const ShareOutcome kNoneCan = ShareOutcome::failed("none can");
    int status = 200;
    LoopbackServer server {[this](const ReceivedRequest&) {
        return ScriptedReply::status(status);
    }};
};

const ShareOutcome kSent = ShareOutcome::succeeded("Sent to Vorn.");

TEST_F(ShareFirstSendable, SendsOnlyTheDecidingItemAndSaysWhichItWas)
{
    ImageValue noPixels {0, 0, 0, {}};
    auto result = share({picture(noPixels), text("second"), link("https://vorn.example/third")});
    EXPECT_EQ(result.outcome, kSent);
    EXPECT_EQ(result.sentItem, 1u);
    EXPECT_EQ(chatMessages(), (std::vector<std::string> {"second"}));
}

TEST_F(ShareFirstSendable, SendsLinksAsAnInvitationAndTextsUnchanged)
{
    for (const auto& item : {link("https://example.org/a%20b?q=1&r=%C3%A9#frag"), text("   "), text("Grüße 👋")})
        EXPECT_EQ(share({item}).outcome, kSent);
    EXPECT_EQ(chatMessages(),
              (std::vector<std::string> {"Take a look at this: https://example.org/a%20b?q=1&r=%C3%A9#frag", "   ", "Grüße 👋"}));
}

TEST_F(ShareFirstSendable, WhatCantBeSentSendsNothing)
{
    ImageValue noPixels {0, 0, 0, {}};
    auto none = share({picture(noPixels)});
    EXPECT_EQ(none.outcome, kNoneCan);
    EXPECT_EQ(none.sentItem, std::nullopt);
    auto empty = share({text(""), text("never tried")});
    EXPECT_EQ(empty.outcome, ShareOutcome::failed("There is nothing here that can be shared."));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ShareFirstSendable, AFailedSendEndsTheShare)
{
    status = 500;
    auto result = share({text("refused"), text("never tried")});
    EXPECT_EQ(result.outcome, ShareOutcome::failed("Vorn didn't accept this share (error 500)."));
    EXPECT_EQ(result.sentItem, 0u);
    EXPECT_EQ(chatMessages(), (std::vector<std::string> {"refused"}));
}

}  // namespace
}  // namespace vorn
