#pragma once

// An HTTP/1.1 server on 127.0.0.1 for the tests that must see the exact bytes a client sent,
// or answer in ways no well-behaved service would. It serves one connection at a time: reads
// one request (a body sent with Content-Length or chunked; "Expect: 100-continue" is
// answered), records it, answers as scripted and closes the connection.
//
//   LoopbackServer server;                                        // answers 200 "{}"
//   server.reply(ScriptedReply::status(201, R"({"id":"a"})"));    // the next request's answer
//   LoopbackServer scripted([](const ReceivedRequest& head) { return ScriptedReply::status(204); });
//   ... let the code under test send to server.url("/api/v1") ...
//   std::vector<ReceivedRequest> received = server.requests();
//
// Hostile answers: silence, an answer that trickles in a byte at a time, a connection closed
// half-way through an answer, bytes that are not HTTP, a body that is never read whole
// (ScriptedReply::stallAfter); and ports where nothing listens (closedPort) or where a
// connection never opens (UnopenedPort).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vorn::test {

// One request as it arrived on the wire.
struct ReceivedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;  // as much of it as the server keeps (all of it unless told otherwise)
    std::string bodyTail;  // its last bytes, up to 4096
    std::uint64_t bodyBytes = 0;  // how many bytes of body arrived
    std::string bodySha256;  // lower-case hex digest of all of them

    // The value of the first header of that name, in any case.
    std::optional<std::string> header(std::string_view name) const;
    std::vector<std::string> headerNames() const;  // lower case, sorted
};

// What the server does with a request.
struct ScriptedReply {
    std::string bytes;  // sent at once, once the whole request is in
    std::chrono::milliseconds silence {};  // then the connection stays open and quiet this long
    std::string afterSilence;  // then these bytes, unless the client has left
    std::chrono::milliseconds trickle {};  // if set, afterSilence goes a byte at a time, this far apart
    // After all that the server closes the connection.

    // When set, none of the above: the server reads the head and this many bytes of the body
    // (with a small receive buffer, so a larger body stalls on its way), then reads nothing
    // more and sends nothing until the client leaves or the server stops.
    std::optional<std::uint64_t> stallAfterBodyBytes {};

    // A complete answer with that status and body, then the connection closed.
    static ScriptedReply status(int code, std::string body = {}, std::string contentType = "application/json");
    static ScriptedReply stallAfter(std::uint64_t bodyBytes);
};

class LoopbackServer {
public:
    // Chooses the reply to a request from its head: it is called before the body is read, so
    // that the reply can say how much of the body to read.
    using Script = std::function<ScriptedReply(const ReceivedRequest& head)>;

    // Replies queued with reply() come first, one a request; then the script's, if there is
    // one; then 200 "{}". A request's body is kept up to `keepBodyBytes`; the bytes past that
    // are still read, counted and hashed.
    explicit LoopbackServer(Script script = {}, std::size_t keepBodyBytes = SIZE_MAX);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path = "") const;

    void reply(ScriptedReply reply);
    std::vector<ReceivedRequest> requests() const;
    // Waits until a request has stalled as its reply said; false when none did in `timeout`.
    bool waitForStall(std::chrono::milliseconds timeout);

    // A loopback port on which nothing listens.
    static int closedPort();

private:
    void serve();
    void serveConnection(int connection);
    ScriptedReply replyTo(const ReceivedRequest& head);
    bool waitQuietly(int connection, std::optional<std::chrono::milliseconds> duration);

    Script script_;
    std::size_t keepBodyBytes_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stalled_;
    bool isStalled_ = false;
    std::deque<ScriptedReply> replies_;
    std::vector<ReceivedRequest> requests_;
    std::thread thread_;
};

// A loopback port whose queue of connections is full: a connection to it never opens.
class UnopenedPort {
public:
    UnopenedPort();
    ~UnopenedPort();
    UnopenedPort(const UnopenedPort&) = delete;
    UnopenedPort& operator=(const UnopenedPort&) = delete;

    std::string url(std::string_view path = "") const;

private:
    int listener_ = -1;
    std::vector<int> waiting_;
    int port_ = 0;
};

}  // namespace vorn::test
