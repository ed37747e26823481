/*
 * Checks how the answer to a share request becomes a ShareOutcome, in three stages. First
 * serverReason must pull a readable reason out of a body, then classifyResponse must choose the
 * outcome from plain response values, and last performRequest must reach the same outcomes over
 * real loopback connections. Most tests are tables whose loop names the row in a trace, so a
 * failure points at its case. The helpers at the top hold the expected texts, which must match the
 * production wording exactly.
 */
#include "share/service/PerformRequest.h"
#include "share/service/ResponseClassification.h"
#include "tests/client/OutcomePrinting.h"
#include "tests/support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <string_view>

namespace vorn {
namespace {

using test::LoopbackServer;
using test::ReceivedRequest;
using test::ScriptedReply;
using Transfer = HttpResponse::Transfer;
using namespace std::chrono_literals;

// The two texts differ so that a comparison shows which message was used, not merely that the
// share succeeded.
const std::string kSuccess = "the success text";
const std::string kTimeout = "the timeout text";

// Expected for a complete 401 or 403, even when the body gives a reason.
ShareOutcome sessionExpired()
{
    return ShareOutcome::failed("Your Vorn session has expired. Sign in again, then share.");
}
// Expected when a complete answer is no success and gives no usable reason. An answer that isn't
// HTTP shows as error 0.
ShareOutcome rejected(const char* status)
{
    return ShareOutcome::failed("Vorn didn't accept this share (error " + std::string(status) + ").");
}
// Expected when no complete answer came, unless a 2xx status had arrived or a timeout message
// applies.
ShareOutcome networkError()
{
    return ShareOutcome::failed("Couldn't reach Vorn. Check your connection and try again.");
}

TEST(ServerReason, ReadsOnlyANonEmptyStringReasonOfAnObject)
{
    struct Case {
        const char* body;
        // Empty means the body gives no usable reason, which is not the same as an empty text.
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {R"({"reason":"Quota exceeded"})", "Quota exceeded"},
        {" \r\n\t{\"reason\": \"spaced\", \"code\": 7}  ", "spaced"},
        {R"({"reason":" "})", " "},
        {R"({"reason":"caf\u00e9 \ud83d\ude00"})", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {R"({"reason":"line\nbreak"})", "line break"},
        {R"({"reason":"\u001b]0;owned\u0007Quota"})", "\xEF\xBF\xBD]0;owned\xEF\xBF\xBDQuota"},
        {R"({"reason":"\u202eQuota\u2066"})", "Quota"},
        {R"({"reason":"\u202e"})", std::nullopt},
        {R"({"reason":""})", std::nullopt},
        {R"({"reason":null})", std::nullopt},
        {R"({"reason":5})", std::nullopt},
        {R"({"reason":true})", std::nullopt},
        {R"({"reason":["Quota exceeded"]})", std::nullopt},
        {R"({"reason":{"text":"Quota exceeded"}})", std::nullopt},
        {R"({"error":{"reason":"nested"}})", std::nullopt},
        {R"({"Reason":"wrong case"})", std::nullopt},
        {R"([{"reason":"in an array"}])", std::nullopt},
        {R"("reason")", std::nullopt},
        {"5", std::nullopt},
        {"", std::nullopt},
        {"<html><body>Internal Server Error</body></html>", std::nullopt},
        {R"({"reason":"cut off)", std::nullopt},
        {R"({"reason":"ok"} trailing)", std::nullopt},
        {"{\"reason\":\"bad \xff byte\"}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(serverReason(c.body), c.reason);
    }
}

TEST(ServerReason, SurvivesDeepNesting)
{
    // The 200000 nested arrays come after the reason and are valid JSON, so the reason must still
    // be found. A parser that recursed for each level could run out of stack here.
    std::string body = R"({"reason":"deep","x":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
    EXPECT_EQ(serverReason(body), "deep");
    // Never closed, so this is invalid as well as deep: the result must be no reason, not a crash.
    EXPECT_EQ(serverReason(std::string(500000, '{')), std::nullopt);
}

TEST(ClassifyResponse, FollowsTheRowsInOrder)
{
    // The answer as plain values, made into a response per row: a table of responses with
    // their strings inside trips GCC's uninitialized check at -O3.
    struct Answer {
        Transfer transfer;
        // When false, the status is ignored: the row with status 200 that isn't HTTP still expects
        // error 0.
        bool isHttp;
        long status;
        std::string_view body;
        bool bodyTooLarge;
        // These two decide what a timeout means. Both default to false, so rows that don't depend
        // on them can leave them out.
        bool requestSent = false;
        bool answerBegun = false;
        HttpResponse response() const
        {
            // Filled by position, so this order must follow the fields of HttpResponse.
            return {transfer, isHttp, status, std::string(body), bodyTooLarge, requestSent, answerBegun};
        }
    };
    struct Case {
        const char* name;
        Answer response;
        std::optional<std::string> timeoutMessage;
        ShareOutcome expected;
    };
    // The rows' bodies are views into this string, so it has to be declared before the table and
    // outlive it.
    const std::string reason = R"({"reason":"Quota exceeded"})";
    // The order shows where conditions overlap. A 2xx status wins over everything, even a timeout
    // or failure in its body. Next, an unfinished transfer is a network error, so a 401 cut short
    // doesn't say the session expired; the exception is a timeout with the request sent, no answer
    // begun and a timeout message given, which succeeds with that message. Among complete answers
    // 401 and 403 come first, then the server's reason, then the bare status.
    const Case cases[] = {
        {"200", {Transfer::completed, true, 200, "", false}, std::nullopt, ShareOutcome::succeeded(kSuccess)},
        {"204 with a timeout message", {Transfer::completed, true, 204, "", false}, kTimeout, ShareOutcome::succeeded(kSuccess)},
        {"299 with a reason", {Transfer::completed, true, 299, reason, false}, std::nullopt, ShareOutcome::succeeded(kSuccess)},
        {"2xx with a body over the limit",
         {Transfer::completed, true, 200, "", true},
         std::nullopt,
         ShareOutcome::succeeded(kSuccess)},
        {"401 with a reason", {Transfer::completed, true, 401, reason, false}, std::nullopt, sessionExpired()},
        {"403", {Transfer::completed, true, 403, "", false}, kTimeout, sessionExpired()},
        {"300 with a reason",
         {Transfer::completed, true, 300, reason, false},
         std::nullopt,
         ShareOutcome::failed("Quota exceeded")},
        {"300", {Transfer::completed, true, 300, "", false}, std::nullopt, rejected("300")},
        {"199", {Transfer::completed, true, 199, "", false}, std::nullopt, rejected("199")},
        {"404 with a reason",
         {Transfer::completed, true, 404, reason, false},
         std::nullopt,
         ShareOutcome::failed("Quota exceeded")},
        {"500 without a reason", {Transfer::completed, true, 500, "{}", false}, std::nullopt, rejected("500")},
        {"500 with a body over the limit", {Transfer::completed, true, 500, "", true}, std::nullopt, rejected("500")},
        {"not HTTP, with a reason",
         {Transfer::completed, false, 0, reason, false},
         std::nullopt,
         ShareOutcome::failed("Quota exceeded")},
        {"not HTTP", {Transfer::completed, false, 0, "", false}, std::nullopt, rejected("0")},
        {"not HTTP, status ignored", {Transfer::completed, false, 200, "", false}, std::nullopt, rejected("0")},
        {"timeout awaiting the answer, with a timeout message",
         {Transfer::timedOut, false, 0, "", false, true},
         kTimeout,
         ShareOutcome::succeeded(kTimeout)},
        {"timeout awaiting the answer, without one",
         {Transfer::timedOut, false, 0, "", false, true},
         std::nullopt,
         networkError()},
        {"timeout before the request went out whole", {Transfer::timedOut, false, 0, "", false, false}, kTimeout, networkError()},
        {"timeout once the answer began, with a timeout message",
         {Transfer::timedOut, true, 500, "", false, true, true},
         kTimeout,
         networkError()},
        {"timeout in the middle of a status line",
         {Transfer::timedOut, false, 0, "", false, true, true},
         kTimeout,
         networkError()},
        {"timeout in the body of a 2xx",
         {Transfer::timedOut, true, 200, "", false, true, true},
         kTimeout,
         ShareOutcome::succeeded(kSuccess)},
        {"2xx whose body stopped short",
         {Transfer::failed, true, 204, "", false, true, true},
         std::nullopt,
         ShareOutcome::succeeded(kSuccess)},
        {"401 whose body stopped short", {Transfer::failed, true, 401, "", false, true, true}, std::nullopt, networkError()},
        {"failure with a timeout message", {Transfer::failed, false, 0, "", false}, kTimeout, networkError()},
        {"failure", {Transfer::failed, false, 0, "", false}, std::nullopt, networkError()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classifyResponse(c.response.response(), kSuccess, c.timeoutMessage), c.expected);
    }
}

// The request sent on a connection of its own.
ShareOutcome performOnce(const PreparedRequest& request, const std::string& successMessage,
                         const std::optional<std::string>& timeoutMessage)
{
    // New for each call, so no row can reuse a connection left by the row before.
    HttpConnection connection;
    return performRequest(connection, request, successMessage, timeoutMessage);
}

// The parse result is used unchecked, so `url` must be one that parses. The body is a small JSON
// object that a test may replace.
PreparedRequest requestTo(const std::string& url, double timeout = 5)
{
    PreparedRequest request {*Url::parse(url), "POST", {}, std::string("{}"), timeout};
    request.setValue("Authorization", "Bearer tok");
    request.setValue("Content-Type", "application/json");
    return request;
}

TEST(PerformRequest, ClassifiesWhatARealServerAnswers)
{
    struct Case {
        const char* name;
        ScriptedReply reply;
        ShareOutcome expected;
    };
    // The reason stands at the front and the JSON is well formed, so only the size can keep it
    // from being used. The padding alone fills kMaxResponseBody, and the text around it takes the
    // body over.
    const std::string overLimit = R"({"reason":"Quota exceeded","padding":")" + std::string(kMaxResponseBody, ' ') + "\"}";
    // The last row promises 64 bytes of body and closes after 14. Its status is 500 like the rows
    // above, yet the cut makes it a network error and not a rejection.
    const Case cases[] = {
        {"204 empty", ScriptedReply::status(204), ShareOutcome::succeeded(kSuccess)},
        {"299", ScriptedReply::status(299, R"({"reason":"ignored"})"), ShareOutcome::succeeded(kSuccess)},
        {"200 with a body over the limit", ScriptedReply::status(200, overLimit), ShareOutcome::succeeded(kSuccess)},
        {"300", ScriptedReply::status(300), rejected("300")},
        {"401 with a reason", ScriptedReply::status(401, R"({"reason":"Token revoked"})"), sessionExpired()},
        {"403", ScriptedReply::status(403), sessionExpired()},
        {"500 Quota exceeded", ScriptedReply::status(500, R"({"reason":"Quota exceeded"})"),
         ShareOutcome::failed("Quota exceeded")},
        {"500 empty reason", ScriptedReply::status(500, R"({"reason":""})"), rejected("500")},
        {"500 numeric reason", ScriptedReply::status(500, R"({"reason":5})"), rejected("500")},
        {"500 array", ScriptedReply::status(500, R"([{"reason":"Quota exceeded"}])"), rejected("500")},
        {"500 HTML page", ScriptedReply::status(500, "<html><h1>500</h1></html>", "text/html"), rejected("500")},
        {"500 reason in a body over the limit", ScriptedReply::status(500, overLimit), rejected("500")},
        {"closed mid-answer", {"HTTP/1.1 500 Oops\r\nContent-Length: 64\r\n\r\n{\"reason\":\"Quo", {}, {}}, networkError()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A server for each row, so the count below belongs to this row alone.
        LoopbackServer server([&](const ReceivedRequest&) { return c.reply; });
        EXPECT_EQ(performOnce(requestTo(server.url("/chat")), kSuccess, std::nullopt), c.expected);
        // Exactly one request: a refused or broken answer must not make the client send the share
        // again.
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST(PerformRequest, ATimeoutSucceedsOnlyWithATimeoutMessage)
{
    // Takes the request and sends nothing for 4 s, so the timeout of 1 used below runs out with
    // the request sent and no answer begun.
    LoopbackServer server([](const ReceivedRequest&) { return ScriptedReply {"", 4s, ""}; });

    EXPECT_EQ(performOnce(requestTo(server.url("/chat"), 1), kSuccess, kTimeout), ShareOutcome::succeeded(kTimeout));
    EXPECT_EQ(performOnce(requestTo(server.url("/chat"), 1), kSuccess, std::nullopt), networkError());
    // Both requests arrived, so the network error above comes from the missing timeout message and
    // not from a failed connection.
    EXPECT_EQ(server.requests().size(), 2u);
}

// Services that misbehave on purpose: each case is one real exchange on loopback, and the
// outcome must say what truly happened to the request.
TEST(PerformRequest, HostileAnswersEndInTheTrueOutcome)
{
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::optional<std::string> timeoutMessage;
        ShareOutcome expected;
        // Size of the request body. The stalling row raises it to 16 MiB, so that the body can't
        // go out whole once the server stops reading and the timeout finds the request unfinished.
        std::size_t bodyBytes = 2;
        // Sends the request to the UnopenedPort, and the row's reply is then unused.
        bool connectionNeverOpens = false;
    };
    // Never silent for long, but the whole answer takes far longer than the interval.
    const std::string slowReason = R"({"reason":")" + std::string(300, 'q') + R"("})";
    // The body is 313 bytes, so at 20 ms a byte it alone takes over 6 s. Each byte resets a limit
    // on silence, so only a deadline for the whole exchange ends this.
    const std::string trickled = "HTTP/1.1 500 Oops\r\nContent-Type: application/json\r\nContent-Length: "
        + std::to_string(slowReason.size()) + "\r\n\r\n" + slowReason;
    // The same body behind a 200. Its head is 72 bytes, about 1.4 s at 20 ms each, so the status
    // is known before the deadline cuts the body, and the share counts as accepted.
    const std::string trickledSuccess = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
        + std::to_string(slowReason.size()) + "\r\n\r\n" + slowReason;
    // A timeout message turns a timeout into success only in the first row, where the whole
    // request is in and no byte has come back. The last two rows check the reason shown to the
    // user: escape and bell characters become U+FFFD and a line break one space, so the text can't
    // drive the terminal or fake a line of its own, and 900 KB of text is cut to 1000 characters
    // and an ellipsis.
    const Case cases[] = {
        {"silent once the whole request is in", {"", 4s, ""}, kTimeout, ShareOutcome::succeeded(kTimeout)},
        {"body stalls halfway", ScriptedReply::stallAfter(1024), kTimeout, networkError(), 16 * 1024 * 1024},
        {"connection never opens", {}, kTimeout, networkError(), 2, true},
        {"answer trickles past its deadline", {"", 0s, trickled, 20ms}, std::nullopt, networkError()},
        // An answer that has begun is no longer a service reading the file.
        {"answer trickles past its deadline, with a timeout message", {"", 0s, trickled, 20ms}, kTimeout, networkError()},
        {"status line, then silence, with a timeout message",
         {"HTTP/1.1 500 Oops\r\nContent-Length: 20\r\n", 4s, ""},
         kTimeout,
         networkError()},
        {"accepted, then the body trickles past its deadline",
         {"", 0s, trickledSuccess, 20ms},
         kTimeout,
         ShareOutcome::succeeded(kSuccess)},
        {"accepted, with a body shorter than its length",
         {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 64\r\n\r\n{\"ok\":", 0s, ""},
         std::nullopt,
         ShareOutcome::succeeded(kSuccess)},
        {"reason that writes to the terminal",
         ScriptedReply::status(500, R"({"reason":"\u001b]0;owned\u0007\u001b[2J\u001b[HQuota exceeded\r\nvorn-share: Sent."})"),
         std::nullopt,
         ShareOutcome::failed("\xEF\xBF\xBD]0;owned\xEF\xBF\xBD\xEF\xBF\xBD[2J\xEF\xBF\xBD[HQuota exceeded vorn-share: Sent.")},
        {"reason of 900 KB", ScriptedReply::status(500, R"({"reason":")" + std::string(900 * 1024, 'q') + R"("})"), std::nullopt,
         ShareOutcome::failed(std::string(1000, 'q') + "\xE2\x80\xA6")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const ReceivedRequest&) { return c.reply; });
        test::UnopenedPort unopened;
        // Both targets exist for every row; the flag picks one. The timeout of 2 is shorter than
        // the 4 s silences in the table.
        auto request = requestTo(c.connectionNeverOpens ? unopened.url("/chat") : server.url("/chat"), 2);
        request.body = std::string(c.bodyBytes, ' ');

        EXPECT_EQ(performOnce(request, kSuccess, c.timeoutMessage), c.expected);
    }
}

// A timeout message is given on purpose: a connection that is refused at once isn't a timeout, so
// the message must not turn it into a success.
TEST(PerformRequest, NothingListeningIsANetworkError)
{
    auto url = "http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()) + "/chat";

    EXPECT_EQ(performOnce(requestTo(url), kSuccess, kTimeout), networkError());
}

}  // namespace
}  // namespace vorn
