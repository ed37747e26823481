/*
 * Runs a small HTTP server on the loopback interface for tests, and takes apart the multipart
 * bodies that uploads send. One background thread accepts connections and handles them one after
 * another: it reads the request, records it, then sends the next scripted reply or a plain 200.
 * That thread and the test share the reply queue, the request list and the stall flag under one
 * mutex. A pipe ends the thread: the destructor writes to it, and the waits for input poll it
 * along with their socket.
 */
#include "tests/files/LoopbackService.h"

#include "devservice/Sha256.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace vorn::test {

namespace {

constexpr std::size_t kTailBytes = 4096;

// Reads a connection through a buffer, giving up when the service is told to stop.
class Reader {
public:
    Reader(int connection, int wake)
        : connection_(connection)
        , wake_(wake)
    {
    }

    // Adds one recv of up to 64 KiB to the buffer. A closed connection, an error and a stop all
    // give false, so callers can't tell them apart.
    bool fill()
    {
        pollfd fds[2] {{connection_, POLLIN, 0}, {wake_, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0)
                return false;
            // Tested before the connection so that a stop wins over waiting data. The byte is left
            // in the pipe, which stays readable, so later polls, in serve as well, see the stop
            // again.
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

    // Returns the text before the next CRLF and drops the CRLF. Bytes after it stay buffered, so a
    // body that arrived together with the headers is not lost.
    std::optional<std::string> line()
    {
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

    // Hands up to `most` bytes to `sink`; false when the connection ends first.
    template <typename Sink> bool take(std::uint64_t count, Sink&& sink)
    {
        // Pieces follow what is buffered: for 10 bytes with 4 in the buffer, sink gets 4 first and
        // the rest after fill. A view is valid only during the call, because the erase comes right
        // after.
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

    void waitForStop()
    {
        pollfd fd {wake_, POLLIN, 0};
        while (poll(&fd, 1, -1) < 0) { }
    }

private:
    int connection_;
    int wake_;
    std::string buffer_;
};

// send may accept just a part, hence the loop. MSG_NOSIGNAL turns a write to a closed connection
// into an error, where a SIGPIPE could end the test process.
void sendAll(int connection, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto sent = send(connection, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        done += static_cast<std::size_t>(sent);
    }
}

std::string reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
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

}  // namespace

// HTTP field names ignore case, so content-length finds Content-Length. Among repeated headers the
// first one wins.
std::optional<std::string> ReceivedRequest::header(const std::string& name) const
{
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    }
    return std::nullopt;
}

LoopbackService::LoopbackService(std::size_t keepBodyBytes)
    : keepBodyBytes_(keepBodyBytes)
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at 0, so the system picks a free one and getsockname reads it back below.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 8) != 0
        || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    // Started last, because serve uses the listener and the pipe at once.
    thread_ = std::thread([this] { serve(); });
}

LoopbackService::~LoopbackService()
{
    char stop = 1;
    [[maybe_unused]] auto ignored = write(wake_[1], &stop, 1);
    // The descriptors are closed after the join, since the thread may be polling them until then.
    thread_.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

std::string LoopbackService::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1";
}

// Replies are used in order, one per request. handle takes one as soon as the headers are in, so
// queue it before the request is sent.
void LoopbackService::reply(ScriptedReply reply)
{
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
}

std::vector<ReceivedRequest> LoopbackService::requests() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

bool LoopbackService::waitForStall(int timeoutMs)
{
    std::unique_lock lock(mutex_);
    // The predicate covers a stall that came before the call as well as spurious wake-ups; false
    // means the time ran out.
    return stalled_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return isStalled_; });
}

void LoopbackService::serve()
{
    pollfd fds[2] {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents)
            return;
        int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        handle(connection);
        close(connection);
    }
}

void LoopbackService::handle(int connection)
{
    Reader reader(connection, wake_[0]);
    ReceivedRequest request;
    auto requestLine = reader.line();
    if (!requestLine)
        return;
    // For POST /api/v1/upload HTTP/1.1 the spaces are at 4 and 19, which gives a target of 19 - 4
    // - 1 = 14 characters.
    auto firstSpace = requestLine->find(' ');
    auto secondSpace = requestLine->find(' ', firstSpace + 1);
    request.method = requestLine->substr(0, firstSpace);
    request.target = requestLine->substr(firstSpace + 1, secondSpace - firstSpace - 1);
    for (;;) {
        auto line = reader.line();
        if (!line)
            return;
        if (line->empty())
            break;
        auto colon = line->find(':');
        auto value = line->substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        request.headers.emplace_back(line->substr(0, colon), value);
    }

    ScriptedReply reply {200, "{}", std::nullopt};
    {
        std::lock_guard lock(mutex_);
        if (!replies_.empty()) {
            reply = std::move(replies_.front());
            replies_.pop_front();
        }
    }
    // A client that sent this header may hold its body back until it sees the 100, so the answer
    // must go out before the body is read.
    if (auto expect = request.header("Expect"); expect && strcasecmp(expect->c_str(), "100-continue") == 0)
        sendAll(connection, "HTTP/1.1 100 Continue\r\n\r\n");

    std::uint64_t stallAt = reply.stallAfterBodyBytes.value_or(UINT64_MAX);
    bool stalled = false;
    devservice::Sha256 digest;
    // The count and the digest cover all bytes read, the body and the tail just the two ends. With
    // a limit of 10 and pieces of 8 and 8, the body takes 8 and then 2.
    auto keep = [&](std::string_view bytes) {
        if (request.body.size() < keepBodyBytes_)
            request.body.append(bytes.substr(0, keepBodyBytes_ - request.body.size()));
        request.bodyTail.append(bytes);
        if (request.bodyTail.size() > kTailBytes)
            request.bodyTail.erase(0, request.bodyTail.size() - kTailBytes);
        request.bodyBytes += bytes.size();
        digest.update(bytes);
    };
    // Reads `count` body bytes, or stops at the stall point.
    auto readBody = [&](std::uint64_t count) {
        // With a stall at 100 and chunks of 64, the first passes and the second, reaching 128, is
        // cut to 36. A body that ends exactly at the stall point stalls as well.
        if (request.bodyBytes + count >= stallAt) {
            reader.take(stallAt - request.bodyBytes, keep);
            stalled = true;
            return false;
        }
        return reader.take(count, keep);
    };

    bool complete = true;
    auto transferEncoding = request.header("Transfer-Encoding");
    if (transferEncoding && strcasecmp(transferEncoding->c_str(), "chunked") == 0) {
        for (;;) {
            auto sizeLine = reader.line();
            if (!sizeLine) {
                complete = false;
                break;
            }
            // Chunk sizes are hexadecimal: 1f4 announces 500 bytes.
            auto size = std::stoull(*sizeLine, nullptr, 16);
            if (size == 0) {
                reader.line();
                break;
            }
            // The extra line is the CRLF that follows a chunk's data; after a stall it is not
            // waited for.
            if (!readBody(size) || !reader.line()) {
                complete = false;
                break;
            }
        }
    } else if (auto length = request.header("Content-Length")) {
        complete = readBody(std::stoull(*length));
    } else if (stallAt == 0) {
        stalled = true;
    }

    request.bodySha256 = digest.hex();
    {
        // Recorded before the reply goes out, so a client that has its answer will find its
        // request in requests(). Bodies cut short are recorded too.
        std::lock_guard lock(mutex_);
        received_.push_back(request);
        if (stalled)
            isStalled_ = true;
    }
    // Keeps the connection open and silent until the destructor runs. With a single thread, no
    // further connection is served after this.
    if (stalled) {
        stalled_.notify_all();
        reader.waitForStop();
        return;
    }
    if (!complete)
        return;
    sendAll(connection,
            "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status)
                + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(reply.body.size())
                + "\r\nConnection: close\r\n\r\n" + reply.body);
}

// Takes the rest of the header, so the boundary has to be its last parameter and unquoted.
std::string boundaryOf(const std::string& contentType)
{
    auto at = contentType.find("boundary=");
    return at == std::string::npos ? std::string() : contentType.substr(at + 9);
}

std::optional<std::vector<FormPart>> parseShareBody(const std::string& body, const std::string& boundary)
{
    // Takes `expected` off the front of `rest`, or fails.
    std::string_view rest(body);
    auto expect = [&rest](std::string_view expected) {
        if (rest.substr(0, expected.size()) != expected)
            return false;
        rest.remove_prefix(expected.size());
        return true;
    };
    // Takes everything up to `end` (not included) off the front of `rest`.
    auto until = [&rest](std::string_view end) -> std::optional<std::string> {
        auto at = rest.find(end);
        if (at == std::string_view::npos)
            return std::nullopt;
        std::string taken(rest.substr(0, at));
        rest.remove_prefix(at + end.size());
        return taken;
    };

    FormPart field;
    if (!expect("--" + boundary + "\r\nContent-Disposition: form-data; name=\""))
        return std::nullopt;
    auto fieldName = until("\"\r\n\r\n");
    auto value = until("\r\n--" + boundary + "\r\n");
    if (!fieldName || !value)
        return std::nullopt;
    field.name = *fieldName;
    field.content = *value;

    FormPart file;
    file.name = "file";
    if (!expect("Content-Disposition: form-data; name=\"file\"; filename=\""))
        return std::nullopt;
    auto filename = until("\"\r\nContent-Type: ");
    auto contentType = until("\r\n\r\n");
    std::string close = "\r\n--" + boundary + "--\r\n";
    // The close is matched at the very end and not searched for, so the file's bytes may contain
    // CRLF or even the boundary. The size test comes first because the unsigned subtraction would
    // wrap. With 555 bytes left and a close of 55, the content is 500.
    if (!filename || !contentType || rest.size() < close.size() || rest.substr(rest.size() - close.size()) != close)
        return std::nullopt;
    file.filename = *filename;
    file.contentType = *contentType;
    file.content = std::string(rest.substr(0, rest.size() - close.size()));
    return std::vector<FormPart> {field, file};
}

}  // namespace vorn::test
