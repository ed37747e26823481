#pragma once

// A small HTTP/1.1 service on 127.0.0.1 for the upload tests: it records every request it
// receives (method, target, headers, body) and answers with a scripted reply. It reads
// bodies sent with Content-Length or chunked, answers "Expect: 100-continue", and can
// stall: stop reading and never answer, to catch an upload in flight.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vorn::test {

struct ReceivedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // the first `keepBodyBytes` bytes
    std::string bodyTail;  // the last bytes (up to 4096)
    std::uint64_t bodyBytes = 0;  // all of them
    std::string bodySha256;  // lower-case hex digest of all of them

    std::optional<std::string> header(const std::string& name) const;
};

struct ScriptedReply {
    int status = 200;
    std::string body;
    // Read the headers and this many body bytes, then go quiet until the service stops.
    std::optional<std::uint64_t> stallAfterBodyBytes;
};

inline ScriptedReply answer(int status, std::string body)
{
    return {status, std::move(body), std::nullopt};
}

inline ScriptedReply stallAfter(std::uint64_t bodyBytes)
{
    return {0, {}, bodyBytes};
}

class LoopbackService {
public:
    explicit LoopbackService(std::size_t keepBodyBytes = 64 * 1024 * 1024);
    ~LoopbackService();
    LoopbackService(const LoopbackService&) = delete;
    LoopbackService& operator=(const LoopbackService&) = delete;

    // "http://127.0.0.1:PORT/api/v1"
    std::string baseUrl() const;
    // Replies are used in order, one a request; with none left the answer is 200 "{}".
    void reply(ScriptedReply reply);
    std::vector<ReceivedRequest> requests() const;
    // Waits until a stalled request has received what it was told to; false on timeout.
    bool waitForStall(int timeoutMs);

private:
    void serve();
    void handle(int connection);

    int listener_ = -1;
    int wake_[2] {-1, -1};
    int port_ = 0;
    std::size_t keepBodyBytes_;
    mutable std::mutex mutex_;
    std::condition_variable stalled_;
    bool isStalled_ = false;
    std::deque<ScriptedReply> replies_;
    std::vector<ReceivedRequest> received_;
    std::thread thread_;
};

// One part of a multipart/form-data body.
struct FormPart {
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> contentType;
    std::string content;
};

// Splits a body of exactly the shape the share tool writes (text field, file part, close)
// into its two parts; nothing when the body strays from that shape in any byte.
std::optional<std::vector<FormPart>> parseShareBody(const std::string& body, const std::string& boundary);

// The boundary parameter of a multipart Content-Type value.
std::string boundaryOf(const std::string& contentType);

}  // namespace vorn::test
