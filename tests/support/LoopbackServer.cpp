/*
 * Runs a small HTTP/1.1 server on a thread of its own, so that a test can script each answer and
 * look at what the client sent. serve() takes one connection at a time; serveConnection() then
 * reads the head, picks a ScriptedReply, reads the body, records the request and plays the reply.
 * The test's thread and the server's share the queued replies, the records and the stall flag,
 * guarded by mutex_. Each poll here also watches the pipe wake_, through which the destructor ends
 * the wait.
 */
#include "tests/support/LoopbackServer.h"

#include "devservice/Sha256.h"
#include "platform/posix/Io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace vorn::test {

namespace {

constexpr std::size_t kTailBytes = 4096;

// A socket bound to a free port on 127.0.0.1, listening with `backlog` when that is given;
// its port goes to `port`.
int boundToLoopback(int& port, std::optional<int> backlog)
{
    // The port in `address` is left 0, so the kernel picks a free one; getsockname then writes the
    // choice back into `address`.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || (backlog && listen(fd, *backlog) != 0)
        || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0)
            close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

std::string loopbackUrl(int port, std::string_view path)
{
    return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

std::string reasonPhrase(int code)
{
    switch (code) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

void sendAll(int fd, std::string_view bytes)
{
    // send may take only part of the bytes, so the rest goes round again. MSG_NOSIGNAL makes a
    // write to a closed connection an error; otherwise SIGPIPE could end the test process.
    while (!bytes.empty()) {
        ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return;  // the client has gone; that is what some tests want
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Reads a connection through a buffer, giving up when the client leaves or the server is
// told to stop.
class Reader {
public:
    Reader(int connection, int wake)
        : connection_(connection)
        , wake_(wake)
    {
    }

    std::optional<std::string> line()
    {
        // Bytes past the line's end stay in buffer_, so the start of a body that arrived together
        // with the head is still there for take().
        for (;;) {
            auto end = buffer_.find("\r\n");
            if (end != std::string::npos) {
                auto text = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return text;
            }
            if (!fill())
                return std::nullopt;
        }
    }

    // Hands `count` bytes to `sink`; false when the connection ends first.
    template <typename Sink> bool take(std::uint64_t count, Sink&& sink)
    {
        // `sink` may get the bytes in several pieces, as they arrive: with 10 asked for and 4
        // buffered, it gets 4 and then up to 6 more. What lies past `count` stays buffered for the
        // next line().
        while (count > 0) {
            if (buffer_.empty() && !fill())
                return false;
            auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer_.size()));
            sink(std::string_view(buffer_.data(), n));
            buffer_.erase(0, n);
            count -= n;
        }
        return true;
    }

private:
    bool fill()
    {
        pollfd fds[2] {{connection_, POLLIN, 0}, {wake_, POLLIN, 0}};
        for (;;) {
            // A failed poll, such as one that a signal interrupted, is tried again. The wake pipe
            // is looked at before the connection, so a stop wins over a client that keeps sending.
            if (poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents)
                return false;
            if (fds[0].revents)
                break;
        }
        char chunk[65536];
        auto got = recv(connection_, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    int connection_;
    int wake_;
    std::string buffer_;
};

bool readHead(Reader& reader, ReceivedRequest& request)
{
    auto requestLine = reader.line();
    if (!requestLine)
        return false;
    auto firstSpace = requestLine->find(' ');
    // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4 on,
    // "/a".
    auto secondSpace = requestLine->find(' ', firstSpace + 1);
    request.method = requestLine->substr(0, firstSpace);
    request.target = requestLine->substr(firstSpace + 1, secondSpace - firstSpace - 1);
    for (;;) {
        auto line = reader.line();
        if (!line)
            return false;
        if (line->empty())
            return true;
        auto colon = line->find(':');
        std::string value = colon == std::string::npos ? "" : line->substr(colon + 1);
        // For a value of nothing but spaces the search gives npos, which erases the whole value.
        value.erase(0, value.find_first_not_of(' '));
        request.headers.emplace_back(line->substr(0, colon), value);
    }
}

bool hasValue(const ReceivedRequest& request, std::string_view name, const char* value)
{
    auto found = request.header(name);
    return found && strcasecmp(found->c_str(), value) == 0;
}

// Reads the body the head announces into `request`, up to `stallAt` bytes of it. Returns
// whether all of the body was read.
bool readBody(Reader& reader, ReceivedRequest& request, std::uint64_t stallAt, std::size_t keepBodyBytes)
{
    devservice::Sha256 digest;
    auto keep = [&](std::string_view bytes) {
        // `body` stops at its limit while the count and the digest go on: with a limit of 5,
        // pieces of 3 and 4 bytes leave 3 + 2 bytes in `body` and a bodyBytes of 7.
        if (request.body.size() < keepBodyBytes)
            request.body.append(bytes.substr(0, keepBodyBytes - request.body.size()));
        request.bodyTail.append(bytes);
        // A tail of 4000 bytes that gets 1000 more loses its first 904.
        if (request.bodyTail.size() > kTailBytes)
            request.bodyTail.erase(0, request.bodyTail.size() - kTailBytes);
        request.bodyBytes += bytes.size();
        digest.update(bytes);
    };
    // Reads `count` more bytes, or as many as there are before the stall.
    auto read = [&](std::uint64_t count) {
        // With a stall at 10 and two chunks of 6, the first is read whole (6 < 10); the second
        // gives 4 bytes and false (12 >= 10). A body that ends exactly at the stall point counts
        // as stalled too. Without a stall, `stallAt` is UINT64_MAX, which no real body reaches.
        if (request.bodyBytes + count >= stallAt) {
            reader.take(stallAt - request.bodyBytes, keep);
            return false;
        }
        return reader.take(count, keep);
    };

    bool complete = true;
    if (hasValue(request, "Transfer-Encoding", "chunked")) {
        for (;;) {
            auto sizeLine = reader.line();
            if (!sizeLine) {
                complete = false;
                break;
            }
            // stoull stops at the first character that is no hex digit, so a size line "1a;x=y"
            // gives 26.
            auto size = std::stoull(*sizeLine, nullptr, 16);
            if (size == 0) {
                reader.line();
                break;
            }
            // The CRLF behind a chunk's data reads as an empty line, which has to go before the
            // next size line.
            if (!read(size) || !reader.line()) {
                complete = false;
                break;
            }
        }
    } else if (auto length = request.header("Content-Length")) {
        complete = read(std::stoull(*length));
    } else {
        // No body was announced. That is complete unless the reply asked to stall right after the
        // head.
        complete = stallAt != 0;
    }
    // Set for a partial body as well, as the digest of the bytes that did arrive.
    request.bodySha256 = digest.hex();
    return complete;
}

}  // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
            return value;
    }
    return std::nullopt;
}

std::vector<std::string> ReceivedRequest::headerNames() const
{
    std::vector<std::string> names;
    // The pair is copied, so the recorded headers keep the case they were sent in. A name sent
    // twice is listed twice.
    for (auto [name, value] : headers) {
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

ScriptedReply ScriptedReply::status(int code, std::string body, std::string contentType)
{
    std::string head = "HTTP/1.1 " + std::to_string(code) + " " + reasonPhrase(code) + "\r\n";
    // An empty body goes without a Content-Type, but still with "Content-Length: 0".
    if (!body.empty())
        head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    ScriptedReply reply;
    reply.bytes = head + body;
    return reply;
}

ScriptedReply ScriptedReply::stallAfter(std::uint64_t bodyBytes)
{
    ScriptedReply reply;
    reply.stallAfterBodyBytes = bodyBytes;
    return reply;
}

LoopbackServer::LoopbackServer(Script script, std::size_t keepBodyBytes)
    : script_(std::move(script))
    , keepBodyBytes_(keepBodyBytes)
{
    // The listener and the pipe must exist before the thread starts, since serve() polls both
    // straight away. The kernel queues clients from here on, so a test may connect as soon as the
    // constructor returns.
    listener_ = boundToLoopback(port_, 8);
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        // The destructor doesn't run when a constructor throws, so the listener is closed here.
        close(listener_);
        throw std::runtime_error("cannot make a pipe");
    }
    thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer()
{
    // Nobody reads this byte, so the pipe stays readable and ends each further poll on the
    // thread's way out of a request and of serve(). The descriptors are closed after the join,
    // when the thread no longer uses them.
    char stop = 's';
    (void)!write(wake_[1], &stop, 1);
    thread_.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

std::string LoopbackServer::url(std::string_view path) const
{
    return loopbackUrl(port_, path);
}

void LoopbackServer::reply(ScriptedReply reply)
{
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
}

std::vector<ReceivedRequest> LoopbackServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

bool LoopbackServer::waitForStall(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // isStalled_ is never reset: once a request has stalled, later calls return true at once.
    return stalled_.wait_for(lock, timeout, [this] { return isStalled_; });
}

int LoopbackServer::closedPort()
{
    int port = 0;
    // Binding without listening finds a free port number; the socket is closed again before the
    // number is returned.
    close(boundToLoopback(port, std::nullopt));
    return port;
}

void LoopbackServer::serve()
{
    for (;;) {
        pollfd waiting[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(waiting, 2, -1) < 0)
            continue;
        if (waiting[1].revents)
            return;
        int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        serveConnection(connection);
        close(connection);
    }
}

ScriptedReply LoopbackServer::replyTo(const ReceivedRequest& head)
{
    {
        // The lock ends with this block, before the script is called, so a script may itself call
        // reply() or requests() without a deadlock on mutex_.
        std::lock_guard lock(mutex_);
        if (!replies_.empty()) {
            ScriptedReply next = std::move(replies_.front());
            replies_.pop_front();
            return next;
        }
    }
    return script_ ? script_(head) : ScriptedReply::status(200, "{}");
}

void LoopbackServer::serveConnection(int connection)
{
    Reader reader(connection, wake_[0]);
    ReceivedRequest request;
    // A client that leaves before its head is complete uses up no queued reply and leaves no
    // record.
    if (!readHead(reader, request))
        return;
    ScriptedReply reply = replyTo(request);
    // A client that sent Expect may hold its body back until this arrives, so it goes out before
    // readBody() waits for the body.
    if (hasValue(request, "Expect", "100-continue"))
        sendAll(connection, "HTTP/1.1 100 Continue\r\n\r\n");
    if (reply.stallAfterBodyBytes) {
        // The kernel then holds little of a body nobody reads.
        int small = 16 * 1024;
        setsockopt(connection, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    bool complete = readBody(reader, request, reply.stallAfterBodyBytes.value_or(UINT64_MAX), keepBodyBytes_);
    {
        // A request is recorded even when its body was cut short. The record and the flag change
        // under one lock, so a test released by waitForStall() finds the request in requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        isStalled_ = isStalled_ || reply.stallAfterBodyBytes.has_value();
    }
    if (reply.stallAfterBodyBytes) {
        stalled_.notify_all();
        waitQuietly(connection, std::nullopt);
        return;
    }
    if (!complete)
        return;
    sendAll(connection, reply.bytes);
    if (reply.silence.count() > 0 && !waitQuietly(connection, reply.silence))
        return;
    if (reply.trickle.count() == 0) {
        sendAll(connection, reply.afterSilence);
        return;
    }
    // The pause follows each byte, the last one too: 3 bytes with a trickle of 100 ms keep the
    // connection open for about 300 ms.
    for (char byte : reply.afterSilence) {
        if (send(connection, &byte, 1, MSG_NOSIGNAL) != 1 || !waitQuietly(connection, reply.trickle))
            return;
    }
}

// Waits `duration` (without one, for ever); false when the client leaves or the server is
// told to stop first.
bool LoopbackServer::waitQuietly(int connection, std::optional<std::chrono::milliseconds> duration)
{
    auto deadline = std::chrono::steady_clock::now() + duration.value_or(std::chrono::milliseconds(0));
    for (;;) {
        int timeout = -1;
        if (duration) {
            // The time left is worked out anew each round, so an interrupted poll doesn't lengthen
            // the wait: woken after 30 of 100 ms, it waits about 70 more.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return true;
            timeout = static_cast<int>(left.count());
        }
        // Only the client's end of the connection, not what it still sends, wakes the wait.
        pollfd waiting[2] = {{connection, POLLRDHUP, 0}, {wake_[0], POLLIN, 0}};
        if (poll(waiting, 2, timeout) <= 0)
            continue;
        return false;
    }
}

UnopenedPort::UnopenedPort()
{
    // A backlog of 0 holds one connection that nobody accepts; the kernel then drops every
    // further attempt to connect, which waits until it gives up.
    listener_ = boundToLoopback(port_, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    for (int i = 0; i < 2; ++i) {
        // Non-blocking, because the second attempt stays pending and would otherwise hold up the
        // constructor.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        waiting_.push_back(fd);
    }
    // The first handshake completes into the queue and fills it (the connection becomes
    // writable then); the kernel drops the others.
    waitReady(waiting_.front(), POLLOUT, std::chrono::steady_clock::now() + std::chrono::seconds(10));
}

UnopenedPort::~UnopenedPort()
{
    // These sockets keep the queue full, so they stay open until the object goes.
    for (int fd : waiting_)
        close(fd);
    close(listener_);
}

std::string UnopenedPort::url(std::string_view path) const
{
    return loopbackUrl(port_, path);
}

}  // namespace vorn::test
