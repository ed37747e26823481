#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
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
    std::string body;

    const std::string* header(std::string_view name) const;
    std::vector<std::string> headerNames() const;  // lower case, sorted
};

// What the server does once it has read a request.
struct ScriptedReply {
    std::string bytes;  // sent at once
    std::chrono::milliseconds silence {};  // then the connection stays open and quiet this long
    std::string afterSilence;  // then these bytes, unless the client has left
    std::chrono::milliseconds trickle {};  // if set, afterSilence goes a byte at a time, this far apart
    // After all that the server closes the connection.

    static ScriptedReply status(int code, std::string body = {}, std::string contentType = "application/json");
};

// An HTTP/1.1 server on 127.0.0.1 that serves one connection at a time from a script, so a
// test can answer with any status or body, stall, or hang up half-way, and read back the
// exact requests it received.
class LoopbackServer {
public:
    using Script = std::function<ScriptedReply(const ReceivedRequest&)>;

    // With `readBodyAtMost`, the server reads no more of a request's body than that (the
    // request it hands the script is cut there) and reads nothing after it, with a small
    // receive buffer: a larger body stalls on its way.
    explicit LoopbackServer(Script script, std::size_t readBodyAtMost = SIZE_MAX);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path = "") const;
    std::vector<ReceivedRequest> requests() const;

    // A loopback port on which nothing listens.
    static int closedPort();

private:
    void serve();
    void serveConnection(int client);
    bool waitQuietly(int client, std::chrono::milliseconds duration);

    Script script_;
    std::size_t readBodyAtMost_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mutex_;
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
