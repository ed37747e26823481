#include "share/service/ChatMessage.h"
#include "share/delivery/ShareSender.h"
#include "share/service/PerformRequest.h"
#include "tests/client/OutcomePrinting.h"
#include "tests/support/LoopbackServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorn {
namespace {

using nlohmann::json;
using test::LoopbackServer;
using test::ReceivedRequest;
using test::ScriptedReply;
using namespace std::chrono_literals;

ShareSender senderFor(const std::string& base)
{
    return ShareSender(ServiceAccount {*Url::parse(base), "tok-42"});
}

PreparedRequest chatRequest(const ShareSender& sender, const std::string& text, const std::optional<std::string>& attachmentId)
{
    return prepareChatMessage(sender.account(), text, attachmentId).request;
}

json bodyOf(const PreparedRequest& request)
{
    return json::parse(request.body.value());
}

TEST(ChatRequest, WithoutAnAttachmentHoldsOnlyTheMessage)
{
    auto request = chatRequest(senderFor("https://vorn.example/api/"), "Hello \"world\"\n", std::nullopt);

    EXPECT_EQ(request.url.absoluteString(), "https://vorn.example/api/chat");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.headers,
              (decltype(request.headers) {{"Authorization", "Bearer tok-42"}, {"Content-Type", "application/json"}}));
    EXPECT_EQ(request.timeoutInterval, 60);
    auto body = bodyOf(request);
    EXPECT_EQ(body, (json {{"message", "Hello \"world\"\n"}, {"voice_mode", false}}));
    EXPECT_TRUE(body["voice_mode"].is_boolean());
    // Compact encoding: no insignificant whitespace.
    EXPECT_EQ(*request.body, body.dump());
}

TEST(ChatRequest, WithAnAttachmentNamesItAndWaitsLonger)
{
    for (const std::string id : {"abc123", "", " padded id "}) {
        SCOPED_TRACE("id \"" + id + "\"");
        auto request = chatRequest(senderFor("https://vorn.example"), "Shared a file: a.pdf", id);

        EXPECT_EQ(request.timeoutInterval, 300);
        EXPECT_EQ(bodyOf(request),
                  (json {
                      {"message", "Shared a file: a.pdf"},
                      {"voice_mode", false},
                      {"attachments", json::array({{{"id", id}}})},
                      {"client_message_id", "share-" + id},
                  }));
    }
}

TEST(ChatRequest, CutsTheMessageToEightThousandCharacters)
{
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    std::string eightThousand;
    for (int i = 0; i < 8000; ++i)
        eightThousand += family;
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"blanks", "   ", "   "},
        {"8,000 letters", std::string(8000, 'x'), std::string(8000, 'x')},
        {"8,001 letters", std::string(8001, 'x'), std::string(8000, 'x')},
        {"8,001 family emoji", eightThousand + family, eightThousand},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bodyOf(chatRequest(senderFor("https://vorn.example"), c.text, std::nullopt))["message"], c.message);
    }
}

TEST(ChatRequest, IllFormedTextStillMakesValidJson)
{
    auto request = chatRequest(senderFor("https://vorn.example"), std::string("caf\xC3 \xFF\0end", 10), std::nullopt);

    EXPECT_EQ(bodyOf(request)["message"], std::string("caf\xEF\xBF\xBD \xEF\xBF\xBD\0end", 14));
}

TEST(SendChatMessage, PostsTheBodyAndReportsTheOutcome)
{
    struct Case {
        const char* name;
        std::optional<std::string> attachmentId;
        ScriptedReply reply;
        ShareOutcome expected;
    };
    const Case cases[] = {
        {"accepted text", std::nullopt, ScriptedReply::status(200, R"({"id":"m1"})"), ShareOutcome::succeeded("Sent to Vorn.")},
        {"accepted file message", "abc123", ScriptedReply::status(201), ShareOutcome::succeeded("Sent to Vorn.")},
        {"expired session wins over the attachment", "abc123", ScriptedReply::status(401),
         ShareOutcome::failed("Your Vorn session has expired. Sign in again, then share.")},
        {"refused with a reason", std::nullopt, ScriptedReply::status(422, R"({"reason":"Message too long"})"),
         ShareOutcome::failed("Message too long")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const ReceivedRequest&) { return c.reply; });
        auto sender = senderFor(server.url("/v1"));

        EXPECT_EQ(sender.sendChatMessage("hello", c.attachmentId), c.expected);

        auto received = server.requests();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].target, "/v1/chat");
        EXPECT_EQ(*received[0].header("Authorization"), "Bearer tok-42");
        EXPECT_EQ(received[0].body, *prepareChatMessage(sender.account(), "hello", c.attachmentId).request.body);
    }
}

// A chat message is small: it shows no progress, even from a sender whose uploads do.
TEST(SendChatMessage, ReportsNoProgress)
{
    LoopbackServer server([](const ReceivedRequest&) { return ScriptedReply::status(200, "{}", "application/json"); });
    int reports = 0;
    auto sender = std::make_shared<ShareSender>(ServiceAccount {*Url::parse(server.url("/v1")), "tok-42"},
                                                [&](const TransferProgress&) { ++reports; });
    for (const std::optional<std::string>& id : {std::optional<std::string>(), std::optional<std::string>("abc")})
        EXPECT_TRUE(sender->sendChatMessage(std::string(6000, 'x'), id).success);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(reports, 0);
}

TEST(SendChatMessage, ATimeoutCountsAsSentOnlyWithAnAttachment)
{
    struct Case {
        const char* name;
        std::optional<std::string> attachmentId;
        ShareOutcome expected;
    };
    const Case cases[] = {
        {"file message", "abc123", ShareOutcome::succeeded("Sent. Vorn is still reading the file.")},
        {"text", std::nullopt, ShareOutcome::failed("Couldn't reach Vorn. Check your connection and try again.")},
    };
    LoopbackServer server([](const ReceivedRequest&) { return ScriptedReply {"", 4s, ""}; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = prepareChatMessage(senderFor(server.url()).account(), "hello", c.attachmentId);
        EXPECT_EQ(message.successMessage, "Sent to Vorn.");
        // The idle limit shortened, so the test need not wait the minutes the service may take.
        message.request.timeoutInterval = 1;

        HttpConnection connection;
        EXPECT_EQ(performRequest(connection, message.request, message.successMessage, message.timeoutMessage), c.expected);
    }
}

}  // namespace
}  // namespace vorn
