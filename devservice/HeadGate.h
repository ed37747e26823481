#pragma once

// The service's front door. httplib (0.11, Debian 12's) keeps every header line of a request
// before a handler runs, bounding only each line's length: one request of millions of small
// headers held a gigabyte. And it reads a Content-Length with strtoull, so a length past
// 2^64 - 1, or a negative one, becomes 2^64 - 1 and the server waits for a body that never
// ends. GatedServer reads each request's head itself, on the accepted connection, and hands the
// connection to httplib only when the head is within bounds; it answers 431 to a head with too
// many fields or too many bytes, 400 to a Content-Length that is no number httplib can take and
// 413 to one over the largest body taken (which httplib would read through to drop), without
// reading further, and closes the connection. Refused requests reach no endpoint and
// no inbox record.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <httplib.h>

namespace vorn::devservice {

struct HeadLimits {
    std::size_t maxBytes = 64 * 1024;  // the request line and every header line, line ends included
    std::size_t maxFields = 100;  // header lines
    std::uint64_t maxBodyBytes = UINT64_MAX;  // the largest Content-Length taken
};

// What the gate makes of a head: the bytes from the request line up to and including the blank
// line that ends it.
struct HeadVerdict {
    int status = 0;  // 0: hand it over; 431, 400 or 413: refuse it
    std::string reason;
};

HeadVerdict judgeHead(std::string_view head, const HeadLimits& limits);

// Where the blank line that ends a head ends (past its line end); npos while the head goes on.
// Lines end with CRLF or a lone LF, as httplib takes them.
std::size_t headEnd(std::string_view bytes);

// An httplib server with the gate in front of every request of every connection.
class GatedServer : public httplib::Server {
public:
    explicit GatedServer(HeadLimits limits = {})
        : limits_(limits)
    {
    }

private:
    bool process_and_close_socket(socket_t sock) override;

    HeadLimits limits_;
};

}  // namespace vorn::devservice
