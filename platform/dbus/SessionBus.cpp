/*
 * Speaks to the session bus as a blocking client over one unix socket. connect() takes candidate
 * sockets from the environment, uses the first that accepts, authenticates and says Hello; call()
 * then writes a request and pulls messages until the answer with its serial arrives. nextMessage()
 * and readMore() work on received_, which keeps whatever came in beyond the current line or
 * message for the next reader. One deadline spans all the reads of a wait, however many there are.
 */
#include "platform/dbus/SessionBus.h"

#include "platform/posix/Io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <optional>

namespace vorn::dbus {

namespace {

using Clock = std::chrono::steady_clock;

// The authentication exchange is a few short lines; anything longer is not a bus.
constexpr std::size_t kMaxAuthenticationLine = 4096;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// An address value with its %XX escapes undone; nothing when an escape is broken.
std::optional<std::string> unescaped(std::string_view value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out.push_back(value[i]);
            continue;
        }
        // Both digits must be there: "%2f" gives 2 * 16 + 15 = 47, a slash, while "%2" at the end
        // is broken.
        if (i + 2 >= value.size())
            return std::nullopt;
        int high = hexValue(value[i + 1]);
        int low = hexValue(value[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

// The loop variable is unsigned so that bytes above 127 don't become negative indexes. The user id
// 1000 is sent as the hex of its decimal digits, "31303030".
std::string hexText(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0xF]);
    }
    return out;
}

FileDescriptor connectTo(const std::string& name)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // A name that fills sun_path is refused, which leaves room for the NUL that the zeroed
    // structure supplies.
    if (name.empty() || name.size() >= sizeof address.sun_path)
        return {};
    name.copy(address.sun_path, name.size());
    // A path is given with its terminating NUL, an abstract name (leading NUL) without.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (name.front() == '\0' ? 0 : 1));
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return {};
    int connected;
    do
        connected = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length);
    while (connected != 0 && errno == EINTR);
    return connected == 0 ? std::move(socket) : FileDescriptor();
}

}  // namespace

// Collects sockets in the order the address lists them, which is the order connect() tries them
// in. Entries of other transports, keys such as guid, and values that are empty or badly escaped
// are passed over; it fails only when nothing usable remains.
Result<std::vector<std::string>> socketsOfAddress(std::string_view address)
{
    std::vector<std::string> sockets;
    while (!address.empty()) {
        const std::size_t end = address.find(';');
        std::string_view entry = address.substr(0, end);
        address.remove_prefix(end == std::string_view::npos ? address.size() : end + 1);
        if (entry.substr(0, 5) != "unix:")
            continue;
        entry.remove_prefix(5);
        while (!entry.empty()) {
            const std::size_t comma = entry.find(',');
            const std::string_view pair = entry.substr(0, comma);
            entry.remove_prefix(comma == std::string_view::npos ? entry.size() : comma + 1);
            const std::size_t equals = pair.find('=');
            if (equals == std::string_view::npos)
                continue;
            const std::string_view key = pair.substr(0, equals);
            auto value = unescaped(pair.substr(equals + 1));
            if (!value || value->empty())
                continue;
            if (key == "path")
                sockets.push_back(*value);
            else if (key == "abstract")
                sockets.push_back(std::string(1, '\0') + *value);
        }
    }
    if (sockets.empty())
        return Failure("the session bus address names no unix socket");
    return sockets;
}

Result<SessionBus> SessionBus::connect(std::chrono::milliseconds replyWait)
{
    std::vector<std::string> sockets;
    // An address that is set but names no unix socket is a failure; XDG_RUNTIME_DIR is consulted
    // only when the address is unset or empty.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        auto named = socketsOfAddress(address);
        if (!named)
            return Failure(named.error());
        sockets = std::move(*named);
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        sockets.push_back(std::string(runtime) + "/bus");
    } else {
        return Failure("no session bus: neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set");
    }
    FileDescriptor socket;
    for (const auto& name : sockets) {
        if ((socket = connectTo(name)))
            break;
    }
    if (!socket)
        return Failure("the session bus can't be reached");

    // The bus knows the user from the socket itself; the NUL byte and the user's id are what
    // the EXTERNAL mechanism asks for nonetheless. BEGIN and the Hello every connection first
    // says go in the same write, as the protocol allows: a bus that refuses the user answers
    // something other than OK, and the connection is given up. Hello's own answer is skipped
    // like any message that doesn't answer the call waited for.
    SessionBus bus(std::move(socket), replyWait);
    const MethodCall hello("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello");
    const std::string greeting = std::string(1, '\0') + "AUTH EXTERNAL " + hexText(std::to_string(::geteuid())) + "\r\n"
        + "BEGIN\r\n" + encodeMethodCall(hello, ++bus.serial_);
    if (!sendAll(bus.socket_.get(), greeting.data(), greeting.size()))
        return Failure("the session bus closed the connection");
    const auto deadline = Clock::now() + replyWait;
    std::size_t lineEnd;
    // The size is checked only while no line end has been found, so a long first read that already
    // holds the line is accepted.
    while ((lineEnd = bus.received_.find("\r\n")) == std::string::npos) {
        if (bus.received_.size() > kMaxAuthenticationLine)
            return Failure("the session bus answered with something that is not D-Bus");
        if (auto read = bus.readMore(deadline); !read)
            return Failure(read.error());
    }
    if (bus.received_.compare(0, 3, "OK ") != 0)
        return Failure("the session bus refused to authenticate this user");
    // Only the line goes; bytes behind it already belong to the message stream, and dropping them
    // would leave nextMessage() starting in the middle of a message.
    bus.received_.erase(0, lineEnd + 2);
    return bus;
}

// Messages that don't answer this serial, such as signals or late answers to earlier calls, are
// read and dropped. They don't extend the deadline.
Result<BusMessage> SessionBus::call(const MethodCall& call)
{
    const std::uint32_t serial = ++serial_;
    const std::string bytes = encodeMethodCall(call, serial);
    // Set in advance, so that every early return below reports a lost connection unless a more
    // exact reason replaces it.
    lastFailure_ = CallFailure::connectionLost;
    if (!sendAll(socket_.get(), bytes.data(), bytes.size()))
        return Failure("the session bus closed the connection");
    const auto deadline = Clock::now() + replyWait_;
    for (;;) {
        auto message = nextMessage(deadline);
        if (!message) {
            // nextMessage() fails alike for a timeout and a broken stream; the clock tells them
            // apart.
            if (Clock::now() >= deadline)
                lastFailure_ = CallFailure::noAnswer;
            return message;
        }
        if (message->replySerial != serial)
            continue;
        if (message->type == MessageType::error) {
            lastFailure_ = CallFailure::errorReply;
            return Failure(call.member + " failed: " + message->errorName);
        }
        if (message->type == MessageType::methodReturn) {
            lastFailure_ = CallFailure::none;
            return message;
        }
    }
}

// Returns once the bytes are written and leaves lastFailure_ alone. The call's own noReply decides
// whether an answer is asked for; one that comes anyway is dropped by a later call(), as its
// serial differs.
bool SessionBus::send(const MethodCall& call)
{
    const std::string bytes = encodeMethodCall(call, ++serial_);
    return sendAll(socket_.get(), bytes.data(), bytes.size());
}

// On a timeout the partial message stays in received_, and the next call carries on from there.
Result<BusMessage> SessionBus::nextMessage(Clock::time_point deadline)
{
    while (received_.size() < kFixedHeaderSize) {
        if (auto read = readMore(deadline); !read)
            return Failure(read.error());
    }
    auto length = messageLength(std::string_view(received_).substr(0, kFixedHeaderSize));
    if (!length)
        return Failure(length.error());
    while (received_.size() < *length) {
        if (auto read = readMore(deadline); !read)
            return Failure(read.error());
    }
    auto message = parseMessage(std::string_view(received_).substr(0, *length));
    // The message holds copies of its strings, so its bytes can go. They go even when parsing
    // failed, which leaves the next message at the front.
    received_.erase(0, *length);
    return message;
}

Result<std::size_t> SessionBus::readMore(Clock::time_point deadline)
{
    for (;;) {
        // Rounded up, so that 0.4 ms left still waits 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return Failure("no answer on the session bus within " + std::to_string(replyWait_.count()) + " ms");
        pollfd ready {socket_.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno != EINTR)
            return Failure("the session bus connection failed");
        // A timeout or an interrupting signal goes round again, where the time left is worked out
        // afresh and an expired deadline is reported.
        if (polled <= 0)
            continue;
        char buffer[16 * 1024];
        auto read = readSome(socket_.get(), buffer, sizeof buffer);
        if (!read || *read == 0)
            return Failure("the session bus closed the connection");
        received_.append(buffer, *read);
        return *read;
    }
}

}  // namespace vorn::dbus
