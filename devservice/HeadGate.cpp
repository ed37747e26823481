#include "devservice/HeadGate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/posix/Io.h"

namespace vorn::devservice {

namespace {

using Clock = std::chrono::steady_clock;

// How long a refused connection is read on (and the bytes dropped) after the answer, at most,
// so that closing it with bytes unread doesn't reset it before the client has read the answer.
constexpr std::chrono::seconds kLingerTime {2};
constexpr std::size_t kLingerBytes = 64 * 1024 * 1024;

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool namedContentLength(std::string_view name)
{
    constexpr std::string_view kName = "content-length";
    return name.size() == kName.size() && std::equal(name.begin(), name.end(), kName.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// Why a Content-Length value (one header's, a comma-separated list) can't be taken as it is
// meant; no status when it can. Lengths that differ are the endpoint's to refuse.
HeadVerdict contentLengthProblem(std::string_view value, std::uint64_t maxBodyBytes)
{
    for (;;) {
        const auto comma = value.find(',');
        const auto element = trimmed(value.substr(0, comma));
        if (element.empty() || element.find_first_not_of("0123456789") != std::string_view::npos)
            return {400, "Content-Length must be a number"};
        std::uint64_t length = 0;
        if (std::from_chars(element.data(), element.data() + element.size(), length).ec != std::errc())
            return {400, "Content-Length is larger than any body can be"};
        if (length > maxBodyBytes)
            return {413, "the body is larger than " + std::to_string(maxBodyBytes) + " bytes"};
        if (comma == std::string_view::npos)
            return {};
        value.remove_prefix(comma + 1);
    }
}

const char* statusText(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 413:
        return "Payload Too Large";
    default:
        return "Request Header Fields Too Large";
    }
}

// The connection as httplib reads and writes it, with the bytes the gate read ahead (a head,
// and whatever came with it) handed out first.
class GatedStream final : public httplib::Stream {
public:
    GatedStream(int sock, std::chrono::microseconds readTimeout, std::chrono::microseconds writeTimeout)
        : sock_(sock)
        , readTimeout_(readTimeout)
        , writeTimeout_(writeTimeout)
    {
    }

    bool is_readable() const override { return !buffered().empty() || waitFor(POLLIN, readTimeout_); }
    bool is_writable() const override { return waitFor(POLLOUT, writeTimeout_); }

    ssize_t read(char* ptr, size_t size) override
    {
        if (!buffered().empty()) {
            const auto taken = std::min(size, buffered().size());
            std::memcpy(ptr, buffered().data(), taken);
            consume(taken);
            return static_cast<ssize_t>(taken);
        }
        if (!waitFor(POLLIN, readTimeout_))
            return -1;
        return receive(ptr, size);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!waitFor(POLLOUT, writeTimeout_))
            return -1;
        ssize_t sent;
        do
            sent = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        return sent;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { describe(&getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { describe(&getsockname, ip, port); }
    socket_t socket() const override { return sock_; }

    // Waits up to `timeout` for the next request to begin; false when none does, or the
    // connection ended.
    bool awaitRequest(std::chrono::microseconds timeout) const { return !buffered().empty() || waitFor(POLLIN, timeout); }

    // Reads the next request's head into the buffer, where httplib will read it again. The
    // verdict on it; `ended` when the connection ended or went quiet before the head did.
    HeadVerdict readHead(const HeadLimits& limits, bool& ended)
    {
        ended = false;
        for (;;) {
            if (auto end = headEnd(buffered()); end != std::string_view::npos)
                return judgeHead(buffered().substr(0, end), limits);
            if (buffered().size() > limits.maxBytes)
                return {431, "the request's head is larger than " + std::to_string(limits.maxBytes) + " bytes"};
            char chunk[16 * 1024];
            const ssize_t got = waitFor(POLLIN, readTimeout_) ? receive(chunk, sizeof chunk) : -1;
            if (got <= 0) {
                ended = true;
                return {};
            }
            compact();
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Answers the request with `verdict` and ends the connection, after reading on for a while
    // what the client still sends, and dropping it.
    void refuse(const HeadVerdict& verdict)
    {
        const std::string body = nlohmann::json {{"reason", verdict.reason}}.dump();
        const std::string answer = "HTTP/1.1 " + std::to_string(verdict.status) + " " + statusText(verdict.status)
            + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
            + "\r\nConnection: close\r\n\r\n" + body;
        for (std::size_t at = 0; at < answer.size();) {
            const ssize_t sent = write(answer.data() + at, answer.size() - at);
            if (sent <= 0)
                return;
            at += static_cast<std::size_t>(sent);
        }
        ::shutdown(sock_, SHUT_WR);
        const auto until = Clock::now() + kLingerTime;
        char dropped[64 * 1024];
        for (std::size_t drained = 0; drained < kLingerBytes && Clock::now() < until;) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now());
            const ssize_t got = waitFor(POLLIN, left) ? receive(dropped, sizeof dropped) : -1;
            if (got <= 0)
                return;
            drained += static_cast<std::size_t>(got);
        }
    }

private:
    std::string_view buffered() const { return std::string_view(buffer_).substr(start_); }
    void consume(std::size_t count) { start_ += count; }
    void compact()
    {
        buffer_.erase(0, start_);
        start_ = 0;
    }

    ssize_t receive(char* into, std::size_t size) const
    {
        ssize_t got;
        do
            got = ::recv(sock_, into, size, 0);
        while (got < 0 && errno == EINTR);
        return got;
    }

    bool waitFor(short events, std::chrono::microseconds timeout) const
    {
        return waitReady(sock_, events, Clock::now() + timeout);
    }

    void describe(int (*name)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const
    {
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        if (name(sock_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        char text[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
            inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (address.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    int sock_;
    std::chrono::microseconds readTimeout_;
    std::chrono::microseconds writeTimeout_;
    std::string buffer_;
    std::size_t start_ = 0;
};

std::chrono::microseconds timeoutOf(time_t seconds, time_t microseconds)
{
    return std::chrono::seconds(seconds) + std::chrono::microseconds(microseconds);
}

}  // namespace

std::size_t headEnd(std::string_view bytes)
{
    for (auto lineEnd = bytes.find('\n'); lineEnd != std::string_view::npos; lineEnd = bytes.find('\n', lineEnd + 1)) {
        const auto next = bytes.substr(lineEnd + 1);
        if (next.starts_with("\n"))
            return lineEnd + 2;
        if (next.starts_with("\r\n"))
            return lineEnd + 3;
    }
    return std::string_view::npos;
}

HeadVerdict judgeHead(std::string_view head, const HeadLimits& limits)
{
    if (head.size() > limits.maxBytes)
        return {431, "the request's head is larger than " + std::to_string(limits.maxBytes) + " bytes"};
    std::size_t fields = 0;
    // The request line first, then the header lines up to the blank one.
    auto rest = head.substr(std::min(head.find('\n'), head.size() - 1) + 1);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty())
            break;
        if (++fields > limits.maxFields)
            return {431, "the request has more than " + std::to_string(limits.maxFields) + " header fields"};
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || !namedContentLength(line.substr(0, colon)))
            continue;
        if (auto problem = contentLengthProblem(line.substr(colon + 1), limits.maxBodyBytes); problem.status != 0)
            return problem;
    }
    return {};
}

bool GatedServer::process_and_close_socket(socket_t sock)
{
    // httplib's own loop over a connection's requests, with the gate before each.
    GatedStream stream(sock, timeoutOf(read_timeout_sec_, read_timeout_usec_),
                       timeoutOf(write_timeout_sec_, write_timeout_usec_));
    bool served = false;
    for (auto count = keep_alive_max_count_; count > 0 && svr_sock_ != INVALID_SOCKET; --count) {
        if (!stream.awaitRequest(std::chrono::seconds(keep_alive_timeout_sec_)))
            break;
        bool ended = false;
        const auto verdict = stream.readHead(limits_, ended);
        if (ended)
            break;
        if (verdict.status != 0) {
            stream.refuse(verdict);
            served = false;
            break;
        }
        bool connectionClosed = false;
        served = process_request(stream, count == 1, connectionClosed, nullptr);
        if (!served || connectionClosed)
            break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return served;
}

}  // namespace vorn::devservice
