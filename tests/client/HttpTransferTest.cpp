#include "platform/http/HttpTransfer.h"
#include "tests/support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <unistd.h>
#include <vector>

namespace vorn {
namespace {

using test::LoopbackServer;
using test::ReceivedRequest;
using test::ScriptedReply;
using namespace std::chrono_literals;

constexpr std::size_t kLimit = 1024 * 1024;

ScriptedReply ok(const ReceivedRequest&)
{
    return ScriptedReply::status(204);
}

std::string randomBytes(std::size_t size)
{
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

// A body given in pieces no larger than `piece`, failing once `failAt` bytes were given.
class PieceBody : public HttpBodySource {
public:
    PieceBody(std::string contents, std::size_t piece, std::size_t failAt = SIZE_MAX)
        : contents_(std::move(contents))
        , piece_(piece)
        , failAt_(failAt)
    {
    }
    std::uint64_t length() const override { return contents_.size(); }
    std::optional<std::size_t> read(char* into, std::size_t capacity) override
    {
        if (given_ >= failAt_)
            return std::nullopt;
        auto count = std::min({capacity, piece_, contents_.size() - given_, failAt_ - given_});
        std::copy_n(contents_.data() + given_, count, into);
        given_ += count;
        largestAsk_ = std::max(largestAsk_, capacity);
        return count;
    }
    std::size_t largestAsk() const { return largestAsk_; }

private:
    std::string contents_;
    std::size_t piece_;
    std::size_t failAt_;
    std::size_t given_ = 0;
    std::size_t largestAsk_ = 0;
};

TEST(HttpTransfer, SendsOnlyTheHeadersTheSenderSet)
{
    LoopbackServer server(ok);
    std::string body = R"({"message":"hi","voice_mode":false})";
    HttpRequest request;
    request.url = server.url("/api/chat");
    request.headers = {{"Authorization", "Bearer tok-123"}, {"Content-Type", "application/json"}};
    request.body = &body;

    auto response = httpTransfer(request, kLimit);

    EXPECT_EQ(response.transfer, HttpResponse::Transfer::completed);
    EXPECT_TRUE(response.isHttp);
    EXPECT_EQ(response.status, 204);
    auto received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/api/chat");
    EXPECT_EQ(received[0].headerNames(), (std::vector<std::string> {"authorization", "content-length", "content-type", "host"}));
    EXPECT_EQ(*received[0].header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(*received[0].header("Content-Type"), "application/json");
    EXPECT_EQ(received[0].body, body);
}

TEST(HttpTransfer, AddsNoContentTypeOfItsOwn)
{
    LoopbackServer server(ok);
    HttpRequest request;
    request.url = server.url("/chat");
    request.headers = {{"Authorization", "Bearer t"}};

    httpTransfer(request, kLimit);

    auto received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].headerNames(), (std::vector<std::string> {"authorization", "content-length", "host"}));
    EXPECT_EQ(*received[0].header("Content-Length"), "0");
}

TEST(HttpTransfer, StreamsTheBodyFromItsSourceWithTheLengthAnnounced)
{
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t piece;
    };
    // Larger than the upload buffer, in pieces of every size, so the body takes many reads.
    const Case cases[] = {
        {"large, whole buffers", 5 * 1024 * 1024 + 17, SIZE_MAX},
        {"large, odd pieces", 3 * 1024 * 1024 + 5, 4093},
        {"one byte at a time", 3000, 1},
        {"empty", 0, SIZE_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(ok);
        std::string contents = randomBytes(c.size);
        PieceBody body(contents, c.piece);
        HttpRequest request;
        request.url = server.url("/attachments");
        request.headers = {{"Content-Type", "multipart/form-data; boundary=x"}};
        request.bodySource = &body;

        auto response = httpTransfer(request, kLimit);

        EXPECT_EQ(response.status, 204);
        auto received = server.requests();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(*received[0].header("Content-Length"), std::to_string(c.size));
        EXPECT_TRUE(received[0].body == contents);
        EXPECT_EQ(received[0].header("Expect"), std::nullopt);
        EXPECT_EQ(received[0].header("Transfer-Encoding"), std::nullopt);
        // The upload buffer bounds what is in memory of the body at once.
        EXPECT_LE(body.largestAsk(), 256u * 1024u);
    }
}

// The observer hears what libcurl handed to the connection: of the whole body, only ever
// more, up to all of it, with the time since the transfer started; a body in memory or
// streamed from a source alike.
TEST(HttpTransfer, TellsTheObserverHowFarTheBodyHasGone)
{
    const std::string contents = randomBytes(3 * 1024 * 1024 + 5);
    for (bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "in memory");
        LoopbackServer server(ok);
        PieceBody source(contents, 65536);
        std::vector<TransferProgress> reports;
        HttpRequest request;
        request.url = server.url("/upload");
        if (streamed) {
            request.bodySource = &source;
        } else {
            request.body = &contents;
        }
        request.uploadProgress = [&](const TransferProgress& progress) {
            reports.push_back(progress);
        };

        EXPECT_EQ(httpTransfer(request, kLimit).status, 204);
        ASSERT_FALSE(reports.empty());
        for (std::size_t i = 0; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].total, static_cast<long long>(contents.size()));
            EXPECT_GT(reports[i].sent, i == 0 ? 0 : reports[i - 1].sent) << "report " << i;
            EXPECT_GE(reports[i].elapsed, i == 0 ? std::chrono::steady_clock::duration::zero() : reports[i - 1].elapsed);
        }
        EXPECT_EQ(reports.back().sent, static_cast<long long>(contents.size()));
    }
}

TEST(HttpTransfer, ABodyThatCanNotBeGivenWholeFailsTheTransfer)
{
    for (std::size_t failAt : {0u, 100u, 700'000u}) {
        SCOPED_TRACE(failAt);
        LoopbackServer server(ok);
        PieceBody body(randomBytes(1024 * 1024), 65536, failAt);
        HttpRequest request;
        request.url = server.url("/attachments");
        request.bodySource = &body;
        request.idleTimeoutSeconds = 5;

        EXPECT_EQ(httpTransfer(request, kLimit).transfer, HttpResponse::Transfer::failed);
    }
}

TEST(HttpTransfer, KeepsAResponseBodyUpToTheLimit)
{
    struct Case {
        const char* name;
        int status;
        std::size_t bodySize;
        bool keepSuccessBody;
        std::size_t keptSize;
        bool tooLarge;
    };
    const Case cases[] = {
        {"refusal at the limit", 500, kLimit, true, kLimit, false},
        {"refusal one byte over", 500, kLimit + 1, true, 0, true},
        {"refusal far over", 500, 8 * kLimit, true, 0, true},
        {"accepted, kept", 200, 100, true, 100, false},
        {"accepted, not kept", 200, 100, false, 0, false},
        {"accepted, not kept, over the limit", 200, kLimit + 1, false, 0, true},
        {"refusal while accepted bodies are not kept", 404, 100, false, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body(c.bodySize, 'x');
        LoopbackServer server([&](const ReceivedRequest&) { return ScriptedReply::status(c.status, body, "text/plain"); });
        HttpRequest request;
        request.url = server.url("/chat");
        request.keepSuccessBody = c.keepSuccessBody;

        auto response = httpTransfer(request, kLimit);

        EXPECT_EQ(response.transfer, HttpResponse::Transfer::completed);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body.size(), c.keptSize);
        EXPECT_EQ(response.bodyTooLarge, c.tooLarge);
    }
}

TEST(HttpTransfer, TellsATimeoutFromOtherFailures)
{
    using Transfer = HttpResponse::Transfer;
    struct Case {
        const char* name;
        ScriptedReply reply;
        Transfer expected;
        std::optional<bool> answerBegun;  // not looked at when nothing depends on it
        long status;
    };
    const Case cases[] = {
        {"no answer at all", {"", 4s, ""}, Transfer::timedOut, false, 0},
        {"status line, then silence", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", 4s, ""}, Transfer::timedOut, true, 200},
        {"half the body, then silence",
         {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", 4s, ""},
         Transfer::timedOut,
         true,
         200},
        {"closed before answering", {"", 0s, ""}, Transfer::failed, false, 0},
        {"closed in the middle of the body",
         {"HTTP/1.1 500 Oops\r\nContent-Length: 100\r\n\r\n{\"rea", 0s, ""},
         Transfer::failed,
         true,
         500},
        {"not HTTP", {"SSH-2.0-OpenSSH_9.2\r\n", 0s, ""}, Transfer::failed, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const ReceivedRequest&) { return c.reply; });
        HttpRequest request;
        request.url = server.url("/chat");
        request.idleTimeoutSeconds = 1;

        auto response = httpTransfer(request, kLimit);
        EXPECT_EQ(response.transfer, c.expected);
        if (c.answerBegun) {
            EXPECT_EQ(response.answerBegun, *c.answerBegun);
        }
        EXPECT_EQ(response.isHttp ? response.status : 0, c.status);
    }
}

TEST(HttpTransfer, ASlowButSteadyAnswerIsNotATimeout)
{
    // Bytes keep trickling in: the limit is on idleness, not on the whole exchange.
    LoopbackServer server([](const ReceivedRequest&) {
        return ScriptedReply {"HTTP/1.1 204 No Content\r\n", 600ms, "Content-Length: 0\r\n\r\n"};
    });
    HttpRequest request;
    request.url = server.url("/chat");
    request.idleTimeoutSeconds = 3;

    auto response = httpTransfer(request, kLimit);

    EXPECT_EQ(response.transfer, HttpResponse::Transfer::completed);
    EXPECT_EQ(response.status, 204);
}

TEST(HttpTransfer, NothingListeningIsAFailedTransfer)
{
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()) + "/chat";
    request.idleTimeoutSeconds = 2;

    auto response = httpTransfer(request, kLimit);

    EXPECT_EQ(response.transfer, HttpResponse::Transfer::failed);
    EXPECT_FALSE(response.isHttp);
}

TEST(HttpTransfer, DoesNotFollowRedirects)
{
    LoopbackServer server([](const ReceivedRequest& request) {
        if (request.target == "/moved")
            return ScriptedReply::status(204);
        return ScriptedReply {"HTTP/1.1 307 Temporary Redirect\r\nLocation: /moved\r\nContent-Length: 0\r\n\r\n", {}, {}};
    });
    HttpRequest request;
    request.url = server.url("/chat");
    request.headers = {{"Authorization", "Bearer secret"}};

    auto response = httpTransfer(request, kLimit);

    EXPECT_EQ(response.status, 307);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpTransfer, GoesThroughTheProxyTheEnvironmentNames)
{
    LoopbackServer proxy(ok);
    setenv("http_proxy", proxy.url().c_str(), 1);
    HttpRequest request;
    request.url = "http://vorn.example.test/api/chat";

    auto response = httpTransfer(request, kLimit);
    unsetenv("http_proxy");

    EXPECT_EQ(response.status, 204);
    auto received = proxy.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target, "http://vorn.example.test/api/chat");
}

TEST(HttpTransfer, ReachesALoopbackAddressDirectlyWhateverProxyTheEnvironmentNames)
{
    LoopbackServer proxy(ok);
    LoopbackServer service(ok);
    auto port = std::to_string(service.port());
    setenv("http_proxy", proxy.url().c_str(), 1);
    setenv("all_proxy", proxy.url().c_str(), 1);
    std::string noProxy = std::getenv("no_proxy") ? std::getenv("no_proxy") : "";
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    for (const std::string host : {"127.0.0.1", "localhost", "0x7f.0.0.1", "2130706433"}) {
        SCOPED_TRACE(host);
        HttpRequest request;
        request.url = "http://" + host + ":" + port + "/chat";
        request.headers = {{"Authorization", "Bearer secret"}};

        EXPECT_EQ(httpTransfer(request, kLimit).status, 204);
    }
    unsetenv("http_proxy");
    unsetenv("all_proxy");
    setenv("no_proxy", noProxy.c_str(), 1);

    EXPECT_EQ(proxy.requests().size(), 0u) << "the token went to the proxy";
    EXPECT_EQ(service.requests().size(), 4u);
}

TEST(HttpTransfer, RefusesSchemesOtherThanHttp)
{
    HttpRequest request;
    request.url = "file:///etc/hostname";

    EXPECT_EQ(httpTransfer(request, kLimit).transfer, HttpResponse::Transfer::failed);
}

}  // namespace
}  // namespace vorn
