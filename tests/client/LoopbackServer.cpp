#include "tests/client/LoopbackServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn::test {

namespace {

// Limits one quiet spell, not the whole request: each poll in readUntil starts it afresh.
constexpr int kReadTimeoutMs = 10000;

std::string lowered(std::string text)
{
    // tolower is undefined for negative values, so the lambda takes each char as unsigned.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string reasonPhrase(int code)
{
    switch (code) {
    case 200:
        return "OK";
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
    // send may take only part of the bytes, so the loop drops what went out and offers the rest.
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and end the test
    // program.
    while (!bytes.empty()) {
        ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return;  // the client has gone; that is what some tests want
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
}

// Reads from `fd` into `buffer` until `enough` says so; false when the client leaves or
// goes quiet for too long.
template <typename Enough> bool readUntil(int fd, std::string& buffer, Enough enough)
{
    char chunk[65536];
    // The condition is tested before the first poll, so a body that came along with the head, or
    // one of length 0, is accepted without waiting.
    while (!enough()) {
        pollfd waiting {fd, POLLIN, 0};
        if (poll(&waiting, 1, kReadTimeoutMs) <= 0)
            return false;
        ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        buffer.append(chunk, static_cast<size_t>(got));
    }
    return true;
}

bool readRequest(int fd, ReceivedRequest& request, std::size_t readBodyAtMost)
{
    std::string buffer;
    if (!readUntil(fd, buffer, [&] { return buffer.find("\r\n\r\n") != std::string::npos; }))
        return false;
    auto headEnd = buffer.find("\r\n\r\n");
    std::string head = buffer.substr(0, headEnd);
    // One recv can bring the head and the start of the body together; what follows the blank line
    // is kept as the body's first bytes.
    std::string rest = buffer.substr(headEnd + 4);

    auto lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    auto firstSpace = requestLine.find(' ');
    auto secondSpace = requestLine.find(' ', firstSpace + 1);
    request.method = requestLine.substr(0, firstSpace);
    // For "POST /chat HTTP/1.1" the spaces are at 4 and 10, so the target is the 5 characters from
    // position 5: "/chat".
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);

    size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        auto end = head.find("\r\n", at);
        // The last header has no line end of its own, because the head was cut just before the
        // blank line. Taking the head's size instead also moves `at` past the end, which stops the
        // loop.
        if (end == std::string::npos)
            end = head.size();
        std::string line = head.substr(at, end - at);
        auto colon = line.find(':');
        std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
        // For a value that is empty or all spaces the search gives npos, and erase then clears the
        // whole string.
        value.erase(0, value.find_first_not_of(' '));
        request.headers.emplace_back(line.substr(0, colon), value);
        at = end + 2;
    }

    size_t length = 0;
    // A declared length of 5000 with a limit of 1024 gives 1024. Without the header the length
    // stays 0 and the body is empty.
    if (auto* contentLength = request.header("Content-Length"))
        length = std::min<size_t>(std::stoul(*contentLength), readBodyAtMost);
    // Nothing on the server thread catches this, so such a request ends the test program instead
    // of being recorded with a wrong body.
    if (request.header("Transfer-Encoding"))
        throw std::runtime_error("chunked request bodies are not expected");
    if (!readUntil(fd, rest, [&] { return rest.size() >= length; }))
        return false;
    request.body = rest.substr(0, length);
    return true;
}

}  // namespace

// Ignores case and returns the first match, or null. The pointer leads into `headers`, so it is
// valid only while the request lives and its headers stay unchanged. Comparing sizes first keeps a
// mere prefix from matching.
const std::string* ReceivedRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
            return &value;
    }
    return nullptr;
}

// Lowering before sorting makes the result independent of the client's spelling and order; a
// header sent twice appears twice.
std::vector<std::string> ReceivedRequest::headerNames() const
{
    std::vector<std::string> names;
    for (const auto& entry : headers)
        names.push_back(lowered(entry.first));
    std::sort(names.begin(), names.end());
    return names;
}

// Content-Length is written even when it is 0, so the client knows where the answer ends.
// "Connection: close" matches serveConnection, which answers one request and is done.
ScriptedReply ScriptedReply::status(int code, std::string body, std::string contentType)
{
    std::string head = "HTTP/1.1 " + std::to_string(code) + " " + reasonPhrase(code) + "\r\n";
    if (!body.empty())
        head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return {head + body, {}, {}};
}

LoopbackServer::LoopbackServer(Script script, std::size_t readBodyAtMost)
    : script_(std::move(script))
    , readBodyAtMost_(readBodyAtMost)
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (readBodyAtMost != SIZE_MAX) {
        // Accepted connections take this over: the kernel then holds little of a body nobody reads.
        int small = 16 * 1024;
        setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back into
    // `address`.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener_, 8) != 0
        || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 || pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    // Started last, because serve uses the listener and the pipe at once.
    thread_ = std::thread([this] { serve(); });
}

// The byte is never read, so the pipe stays readable: it first ends a pause in waitQuietly, then
// serve's next poll. The join must come before the closes, as the thread still polls these
// descriptors.
LoopbackServer::~LoopbackServer()
{
    char stop = 's';
    (void)!write(wake_[1], &stop, 1);
    thread_.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

std::string LoopbackServer::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Returns a copy, so the caller can go through it while the thread adds more.
std::vector<ReceivedRequest> LoopbackServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

// Lets the kernel choose a free port, notes its number and closes the socket without ever
// listening on it.
int LoopbackServer::closedPort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

void LoopbackServer::serve()
{
    for (;;) {
        pollfd waiting[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(waiting, 2, -1) < 0)
            continue;
        // Looked at before the listener, so a stop wins over a client that is already waiting.
        if (waiting[1].revents)
            return;
        int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        serveConnection(client);
        close(client);
    }
}

void LoopbackServer::serveConnection(int client)
{
    ReceivedRequest request;
    if (!readRequest(client, request, readBodyAtMost_))
        return;
    {
        // Recorded before any byte of the reply goes out, so a client that has its answer will
        // find its request in the list. The lock is released before the script runs, which lets a
        // script call requests() without a deadlock.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    ScriptedReply reply = script_(request);
    sendAll(client, reply.bytes);
    if (reply.silence.count() > 0 && !waitQuietly(client, reply.silence))
        return;
    if (reply.trickle.count() == 0) {
        sendAll(client, reply.afterSilence);
        return;
    }
    // The pause follows every byte, the last one too, so 100 bytes at 20 ms keep the connection
    // open for about 2 s.
    for (char byte : reply.afterSilence) {
        if (send(client, &byte, 1, MSG_NOSIGNAL) != 1 || !waitQuietly(client, reply.trickle))
            return;
    }
}

// True when the whole duration passed with the client still there; false when the client left or
// the server is stopping, and then the caller sends nothing more.
bool LoopbackServer::waitQuietly(int client, std::chrono::milliseconds duration)
{
    // Fixed once, so waking early for stray data doesn't lengthen the pause.
    auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        pollfd waiting[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(waiting, 2, static_cast<int>(left.count())) <= 0)
            continue;
        if (waiting[1].revents)
            return false;
        char byte;
        // The peek tells a closed connection from extra data without consuming it. Data left in
        // place makes the next poll return at once, hence the short sleep below.
        if (recv(client, &byte, 1, MSG_PEEK) <= 0)
            return false;  // the client gave up
        // The client sent more than the request; nothing here expects that, keep waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

UnopenedPort::UnopenedPort()
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // A backlog of 0 holds one connection that nobody accepts; the kernel then drops
    // every further attempt to connect, which waits until it gives up.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener_, 0) != 0
        || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < 2; ++i) {
        // Non-blocking, so connect returns at once; otherwise the constructor itself could hang on
        // the full queue.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&address), size);
        waiting_.push_back(fd);
    }
    // Give the handshakes a moment to fill the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

UnopenedPort::~UnopenedPort()
{
    for (int fd : waiting_)
        close(fd);
    close(listener_);
}

std::string UnopenedPort::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace vorn::test
