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

// How an item goes, in a few words.
std::string describe(const std::optional<Delivery>& delivery)
{
    if (!delivery)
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
        *delivery);
    return how;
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

// Each kind of item goes its one way: the table is the whole rule, over items as the command
// line and the clipboard make them.
TEST(ShareDecision, EachKindOfItemGoesItsOneWay)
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
        ShareItem item;
        std::string delivery;
    };
    const Case cases[] = {
        {"a picture that doesn't encode", picture(noPixels), "none"},
        {"a text", text(" padded \n"), "chat:  padded \n"},
        {"an empty text is refused", text(""), "refused: There is nothing here that can be shared."},
        {"a link", link("https://example.org/a%20b?q=1#f"), "chat: Take a look at this: https://example.org/a%20b?q=1#f"},
        {"a picture", picture(pixel), "image: jpeg"},
        {"a recording", file(recording), "recording: Weekly sync.m4a"},
        {"a recording that can't be opened goes as a file", file(lostRecording), "file: lost.mp3"},
        {"an image file of another format", file(png), "image: jpeg"},
        {"a JPEG file", file(jpeg), "image: jpeg"},
        {"an image file no loader reads goes as a file", file(notAnImage), "file: broken.png"},
        {"any other file", file(pdf), "file: report.pdf"},
        {"an item that can't be shared is refused with its reason",
         {UnsharableItem {"no such file: gone.txt"}, "gone.txt"},
         "refused: no such file: gone.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(deliveryFor(c.item.content)), c.delivery);
    }
}

class ShareEach : public testing::Test {
protected:
    // Shares `items`, and notes in `reported` what each item's reports said, in order.
    ShareOutcome share(const std::vector<ShareItem>& items, std::stop_token stop = {})
    {
        ShareSender sender(ServiceAccount {*Url::parse(server.url("/api")), "tok"}, {}, stop);
        ItemReports reports {[this](std::size_t item) { reported.push_back("started " + std::to_string(item)); },
                             [this](std::size_t item, const ShareOutcome& outcome) {
                                 reported.push_back("ended " + std::to_string(item) + ": " + outcome.message);
                             }};
        return shareEach(sender, items, reports, stop);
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

    // The request, counted from 1, that the service refuses.
    int refused = 0;
    int requests = 0;
    std::vector<std::string> reported;
    LoopbackServer server {[this](const ReceivedRequest&) {
        return ScriptedReply::status(++requests == refused ? 500 : 200);
    }};
};

const ShareOutcome kSent = ShareOutcome::succeeded("Sent to Vorn.");

TEST_F(ShareEach, SendsEveryItemInItsOrderAndReportsEachOne)
{
    ImageValue noPixels {0, 0, 0, {}};
    refused = 2;
    auto outcome = share({text("first"), picture(noPixels), text("refused"), link("https://vorn.example/fourth")});
    EXPECT_EQ(outcome, ShareOutcome::failed("Not everything was sent."));
    EXPECT_EQ(chatMessages(),
              (std::vector<std::string> {"first", "refused", "Take a look at this: https://vorn.example/fourth"}));
    EXPECT_EQ(reported,
              (std::vector<std::string> {
                  "started 0", "ended 0: Sent to Vorn.", "started 1", "ended 1: Vorn can't share this kind of item.", "started 2",
                  "ended 2: Vorn didn't accept this share (error 500).", "started 3", "ended 3: Sent to Vorn."}));
}

TEST_F(ShareEach, OneItemEndsWithItsOwnOutcomeAndSeveralSentWithOne)
{
    refused = 1;
    EXPECT_EQ(share({text("refused")}), ShareOutcome::failed("Vorn didn't accept this share (error 500)."));
    EXPECT_EQ(share({text("")}), ShareOutcome::failed("There is nothing here that can be shared."));
    EXPECT_EQ(share({text("a"), text("b")}), kSent);
    EXPECT_EQ(share({}), ShareOutcome::failed("There is nothing here that can be shared."));
}

TEST_F(ShareEach, SendsLinksAsAnInvitationAndTextsUnchanged)
{
    for (const auto& item : {link("https://example.org/a%20b?q=1&r=%C3%A9#frag"), text("   "), text("Grüße 👋")})
        EXPECT_EQ(share({item}), kSent);
    EXPECT_EQ(chatMessages(),
              (std::vector<std::string> {"Take a look at this: https://example.org/a%20b?q=1&r=%C3%A9#frag", "   ", "Grüße 👋"}));
}

// Once the stop is requested nothing more goes out: not the next item, not even the first.
TEST_F(ShareEach, AStoppedShareSendsNothingMoreAndEndsCancelled)
{
    std::stop_source stop;
    ShareSender sender(ServiceAccount {*Url::parse(server.url("/api")), "tok"}, {}, stop.get_token());
    ItemReports reports {{}, [&](std::size_t, const ShareOutcome&) {
                             stop.request_stop();
                         }};
    auto outcome = shareEach(sender, {text("first"), text("second")}, reports, stop.get_token());
    EXPECT_EQ(outcome, ShareOutcome::failed("Not sent: cancelled"));
    EXPECT_EQ(chatMessages(), (std::vector<std::string> {"first"}));

    EXPECT_EQ(share({text("never")}, stop.get_token()), ShareOutcome::failed("Not sent: cancelled"));
    EXPECT_EQ(chatMessages().size(), 1u);
    EXPECT_TRUE(reported.empty());
}

}  // namespace
}  // namespace vorn
