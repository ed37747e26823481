#pragma once

#include "platform/base/Result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace vorn {

// How far the body of a transfer has gone out: what libcurl has handed to the connection,
// of the whole body, and the time since the transfer started.
struct TransferProgress {
    long long sent = 0;
    long long total = 0;
    std::chrono::steady_clock::duration elapsed {};
};

// Told on the transferring thread, from inside the transfer, whenever more of the body has
// gone out. It must return quickly and must not call back into the transfer.
using UploadObserver = std::function<void(const TransferProgress&)>;

// A request body made while it is sent: its length is known before the first byte goes
// out (it is the Content-Length), and its bytes are asked for in pieces as the connection
// takes them, so no more of it is in memory than one piece.
class HttpBodySource {
public:
    virtual ~HttpBodySource() = default;
    virtual std::uint64_t length() const = 0;
    // Copies the next bytes, at most `capacity` of them, to `into` and says how many; 0
    // once all length() bytes were given. Nothing when the rest can't be given: the
    // transfer then stops before the body is complete.
    virtual std::optional<std::size_t> read(char* into, std::size_t capacity) = 0;
};

// One HTTP exchange as the share tool's senders need it, with no HTTP library in sight.
struct HttpRequest {
    std::string url;
    std::string method = "POST";
    std::vector<std::pair<std::string, std::string>> headers;
    // The body: `body` in memory, or, when set, `bodySource`, read as it is sent. The caller
    // keeps ownership of either.
    const std::string* body = nullptr;
    HttpBodySource* bodySource = nullptr;
    // The request's interval in seconds. Until the whole request has gone out it is an idle
    // limit: the transfer fails as timed out when no byte moves for that long. From then on
    // it is also a deadline: the whole answer must arrive within it.
    double idleTimeoutSeconds = 60;
    // False when the caller reads nothing of an accepted (2xx) answer: its body is then
    // counted against the limit but not stored.
    bool keepSuccessBody = true;
    // Told as the body goes out; none is told when empty.
    UploadObserver uploadProgress;
};

struct HttpResponse {
    enum class Transfer { completed, timedOut, failed, cancelled };
    Transfer transfer = Transfer::failed;
    // The answer's status, once its status line is in: also when the transfer then timed out
    // or failed on the way through the rest of the answer.
    bool isHttp = false;
    long status = 0;
    std::string body;  // at most maxBodyBytes
    // The service sent more than maxBodyBytes: `body` is empty, and the transfer stopped
    // there (`status` is still the one the service sent).
    bool bodyTooLarge = false;
    // Every byte of the request went out, its body's last byte too. A timeout with this set
    // came while the service held its answer; without it the request never arrived whole
    // (no connection, a name that did not resolve, a body that stalled).
    bool requestSent = false;
    // Some of the answer arrived: a timeout with this set came while the service was
    // answering, not while it held its answer back.
    bool answerBegun = false;
};

// Sends the request once (no retry) and waits for the whole answer. Proxies come from
// the environment as curl reads them, except for a loopback address, which is always
// reached directly: the bearer token never goes to a proxy in clear on its way to this
// machine. A body longer than maxBodyBytes is not kept. Only http and https are spoken
// and no redirect is followed; when curl refuses one of these rules, or a limit, nothing
// is sent and the transfer fails. Each call opens a connection of its own; see
// HttpConnection for several requests to one service.
HttpResponse httpTransfer(const HttpRequest& request, std::size_t maxBodyBytes);

// Several requests, one after another, over one connection where the service keeps it open:
// the second request to the same host and port goes out on the connection (and the TLS
// session) the first one opened, instead of a new handshake. Each transfer follows
// httpTransfer's rules. Used by one thread at a time.
//
// Once `stop` is requested (from any thread), the transfer under way ends as cancelled within
// about a second (at once while bytes move; libcurl checks at least once a second while the
// line is quiet), and every later one ends so before it sends anything.
class HttpConnection {
public:
    explicit HttpConnection(std::stop_token stop = {});
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    HttpResponse transfer(const HttpRequest& request, std::size_t maxBodyBytes);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::stop_token stop_;
};

// Loads and sets up the HTTP library (libcurl, with its TLS library, which reads its
// configuration) if that hasn't been done yet; the first transfer does it otherwise. Call it while no other thread
// runs: a program that waits for something anyway (a child's read) can do it then, instead
// of in front of its first request. Why the library can't be loaded, when it can't: every
// transfer fails then.
Result<void> prepareHttpTransfers();

}  // namespace vorn
