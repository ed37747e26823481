#include "platform/http/HttpTransfer.h"
#include "tests/client/LoopbackServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>
#include <unistd.h>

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

// An unlinked temporary file holding `contents`, as the attachment upload keeps its body.
class TemporaryBody {
public:
    explicit TemporaryBody(const std::string& contents)
    {
        char path[] = "/tmp/vorn-http-test-XXXXXX";
        fd_ = mkstemp(path);
        unlink(path);
        EXPECT_EQ(write(fd_, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    }
    ~TemporaryBody() { close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

TEST(HttpTransfer, SendsOnlyTheHeadersTheSenderSet)
{
    LoopbackServer server(ok);
    std::string body = R"({"message":"hi","voice_mode":false})";
    HttpRequest request;
    request.url = server.url("/api/chat");
    request.headers = { { "Authorization", "Bearer tok-123" }, { "Content-Type", "application/json" } };
    request.body = &body;

    auto response = httpTransfer(request, kLimit);

    EXPECT_EQ(response.transfer, HttpResponse::Transfer::completed);
    EXPECT_TRUE(response.isHttp);
    EXPECT_EQ(response.status, 204);
    auto received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/api/chat");
    EXPECT_EQ(received[0].headerNames(),
              (std::vector<std::string> { "authorization", "content-length", "content-type", "host" }));
    EXPECT_EQ(*received[0].header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(*received[0].header("Content-Type"), "application/json");
    EXPECT_EQ(received[0].body, body);
}

TEST(HttpTransfer, AddsNoContentTypeOfItsOwn)
{
    LoopbackServer server(ok);
    HttpRequest request;
    request.url = server.url("/chat");
    request.headers = { { "Authorization", "Bearer t" } };

    httpTransfer(request, kLimit);

    auto received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].headerNames(), (std::vector<std::string> { "authorization", "content-length", "host" }));
    EXPECT_EQ(*received[0].header("Content-Length"), "0");
}

TEST(HttpTransfer, StreamsTheBodyFromAFileDescriptor)
{
    struct Case {
        const char* name;
        std::size_t fileSize;
        long long announced;
    };
    // Larger than the read buffer, so the body takes several reads at growing offsets.
    const Case cases[] = {
        { "whole file", 5 * 1024 * 1024 + 17, 5 * 1024 * 1024 + 17 },
        { "leading part of the file", 3 * 1024 * 1024, 2 * 1024 * 1024 + 1 },
        { "empty file", 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(ok);
        std::string contents = randomBytes(c.fileSize);
        TemporaryBody file(contents);
        // The descriptor's own position is left at the end: reads must not depend on it.
        HttpRequest request;
        request.url = server.url("/attachments");
        request.headers = { { "Content-Type", "multipart/form-data; boundary=x" } };
        request.bodyFd = file.fd();
        request.bodyFdSize = c.announced;

        auto response = httpTransfer(request, kLimit);

        EXPECT_EQ(response.status, 204);
        auto received = server.requests();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(*received[0].header("Content-Length"), std::to_string(c.announced));
        EXPECT_TRUE(received[0].body == contents.substr(0, static_cast<std::size_t>(c.announced)));
        EXPECT_EQ(received[0].header("Expect"), nullptr);
    }
}

// The observer hears what libcurl handed to the connection: of the whole body, only ever
// more, up to all of it, with the time since the transfer started; a body in memory or
// from a file alike.
TEST(HttpTransfer, TellsTheObserverHowFarTheBodyHasGone)
{
    const std::string contents = randomBytes(3 * 1024 * 1024 + 5);
    for (bool fromFile : { false, true }) {
        SCOPED_TRACE(fromFile ? "from a file" : "in memory");
        LoopbackServer server(ok);
        TemporaryBody file(contents);
        std::vector<TransferProgress> reports;
        HttpRequest request;
        request.url = server.url("/upload");
        if (fromFile) {
            request.bodyFd = file.fd();
            request.bodyFdSize = static_cast<long long>(contents.size());
        } else {
            request.body = &contents;
        }
        request.uploadProgress = [&](const TransferProgress& progress) { reports.push_back(progress); };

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

TEST(HttpTransfer, AFileShorterThanAnnouncedFailsTheTransfer)
{
    LoopbackServer server(ok);
    TemporaryBody file("only this");
    HttpRequest request;
    request.url = server.url("/attachments");
    request.bodyFd = file.fd();
    request.bodyFdSize = 4096;
    request.idleTimeoutSeconds = 5;

    EXPECT_EQ(httpTransfer(request, kLimit).transfer, HttpResponse::Transfer::failed);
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
        { "refusal at the limit", 500, kLimit, true, kLimit, false },
        { "refusal one byte over", 500, kLimit + 1, true, 0, true },
        { "refusal far over", 500, 8 * kLimit, true, 0, true },
        { "accepted, kept", 200, 100, true, 100, false },
        { "accepted, not kept", 200, 100, false, 0, false },
        { "accepted, not kept, over the limit", 200, kLimit + 1, false, 0, true },
        { "refusal while accepted bodies are not kept", 404, 100, false, 100, false },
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
    };
    const Case cases[] = {
        { "no answer at all", { "", 4s, "" }, Transfer::timedOut },
        { "status line, then silence", { "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", 4s, "" }, Transfer::timedOut },
        { "half the body, then silence", { "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", 4s, "" }, Transfer::timedOut },
        { "closed before answering", { "", 0s, "" }, Transfer::failed },
        { "closed in the middle of the body", { "HTTP/1.1 500 Oops\r\nContent-Length: 100\r\n\r\n{\"rea", 0s, "" }, Transfer::failed },
        { "not HTTP", { "SSH-2.0-OpenSSH_9.2\r\n", 0s, "" }, Transfer::failed },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const ReceivedRequest&) { return c.reply; });
        HttpRequest request;
        request.url = server.url("/chat");
        request.idleTimeoutSeconds = 1;

        EXPECT_EQ(httpTransfer(request, kLimit).transfer, c.expected);
    }
}

TEST(HttpTransfer, ASlowButSteadyAnswerIsNotATimeout)
{
    // Bytes keep trickling in: the limit is on idleness, not on the whole exchange.
    LoopbackServer server([](const ReceivedRequest&) {
        return ScriptedReply { "HTTP/1.1 204 No Content\r\n", 600ms, "Content-Length: 0\r\n\r\n" };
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
        return ScriptedReply { "HTTP/1.1 307 Temporary Redirect\r\nLocation: /moved\r\nContent-Length: 0\r\n\r\n", {}, {} };
    });
    HttpRequest request;
    request.url = server.url("/chat");
    request.headers = { { "Authorization", "Bearer secret" } };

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
    for (const std::string host : { "127.0.0.1", "localhost", "0x7f.0.0.1", "2130706433" }) {
        SCOPED_TRACE(host);
        HttpRequest request;
        request.url = "http://" + host + ":" + port + "/chat";
        request.headers = { { "Authorization", "Bearer secret" } };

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
