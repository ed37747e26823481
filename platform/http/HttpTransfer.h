#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn {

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
    // Idle limit in seconds: the transfer fails as timed out when no byte moves for that long.
    double idleTimeoutSeconds = 60;
    // False when the caller reads nothing of an accepted (2xx) answer: its body is then
    // counted against the limit but not stored.
    bool keepSuccessBody = true;
};

struct HttpResponse {
    enum class Transfer { completed, timedOut, failed };
    Transfer transfer = Transfer::failed;
    bool isHttp = false;
    long status = 0;
    std::string body;            // at most maxBodyBytes
    // The service sent more than maxBodyBytes: `body` is empty, and the transfer stopped
    // there (`status` is still the one the service sent).
    bool bodyTooLarge = false;
};

// Sends the request once (no retry) and waits for the whole answer. Proxies come from
// the environment as curl reads them. A body longer than maxBodyBytes is not kept.
HttpResponse httpTransfer(const HttpRequest& request, std::size_t maxBodyBytes);

}  // namespace vorn
