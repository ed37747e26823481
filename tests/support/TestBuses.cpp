/*
 * Provides three D-Bus buses for tests, each on a Unix socket called "bus" in its folder_: a real
 * dbus-daemon without services, a bus that authenticates clients and then says nothing, and one
 * that plays a scripted answer. Each constructor leaves the address for clients in address_. The
 * daemon and the scripted bus run as child processes and the silent bus as a thread, which the
 * destructors stop. The scripted child serves a single client and reports through a pipe how much
 * of the answer was taken.
 */
#include "tests/support/TestBuses.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <vector>

// Handed to posix_spawnp, so that the daemon gets the test's own environment.
extern char** environ;

namespace vorn::test {

namespace {

// A config as the session bus's, without service folders: nothing is started on demand.
std::string busConfig(const std::string& socket)
{
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path="
        + socket
        + "</listen>\n"
          "  <auth>EXTERNAL</auth>\n"
          "  <policy context=\"default\">\n"
          "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
          "    <allow eavesdrop=\"true\"/>\n"
          "    <allow own=\"*\"/>\n"
          "  </policy>\n"
          "</busconfig>\n";
}

}  // namespace

BusWithoutServices::BusWithoutServices()
{
    const std::string socket = folder_.file("bus");
    const std::string config = folder_.file("bus.conf");
    // The unnamed stream is closed at the end of this statement, so the config is on disk before
    // the daemon starts.
    std::ofstream(config) << busConfig(socket);
    std::string configOption = "--config-file=" + config;
    // With --nofork the daemon stays the process that was spawned, so daemon_ is the pid the
    // destructor has to stop.
    std::vector<char*> argv {const_cast<char*>("dbus-daemon"), configOption.data(), const_cast<char*>("--nofork"), nullptr};
    if (posix_spawnp(&daemon_, "dbus-daemon", nullptr, nullptr, argv.data(), environ) != 0) {
        daemon_ = -1;
        throw std::runtime_error("dbus-daemon can't be started");
    }
    address_ = "unix:path=" + socket;
    // The daemon is ready once its socket takes connections.
    for (int tries = 0; tries < 500; ++tries) {
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un name {};
        name.sun_family = AF_UNIX;
        // Copying at most one byte less than the array leaves a zero at the end, since `name`
        // starts zeroed.
        socket.copy(name.sun_path, sizeof name.sun_path - 1);
        const bool ready = ::connect(probe, reinterpret_cast<const sockaddr*>(&name), sizeof name) == 0;
        ::close(probe);
        if (ready)
            return;
        ::usleep(10'000);
    }
    throw std::runtime_error("dbus-daemon did not come up");
}

BusWithoutServices::~BusWithoutServices()
{
    if (daemon_ <= 0)
        return;
    ::kill(daemon_, SIGTERM);
    ::waitpid(daemon_, nullptr, 0);
}

SilentBus::SilentBus()
{
    const std::string socket = folder_.file("bus");
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un name {};
    name.sun_family = AF_UNIX;
    socket.copy(name.sun_path, sizeof name.sun_path - 1);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&name), sizeof name) != 0
        || ::listen(listener_, 4) != 0)
        throw std::runtime_error("the silent bus can't listen");
    address_ = "unix:path=" + socket;
    // The socket listens already, so a client may connect before the thread first polls.
    thread_ = std::thread([this] { serve(); });
}

SilentBus::~SilentBus()
{
    // serve() looks at the flag between polls of at most 50 ms, so the join is short. The listener
    // is closed after it, once the thread has stopped using it.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

// Takes every connection, answers its authentication with OK and then nothing at all; the
// connections stay open until the bus goes.
void SilentBus::serve()
{
    std::vector<int> clients;
    while (!stopping_) {
        // The list is built anew each round, with the listener at 0 and the clients behind it. A
        // client accepted in this round is polled from the next one on.
        std::vector<pollfd> watched {{listener_, POLLIN, 0}};
        for (int client : clients)
            watched.push_back({client, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), 50) <= 0)
            continue;
        if (watched[0].revents & POLLIN) {
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                clients.push_back(client);
        }
        for (std::size_t i = 1; i < watched.size(); ++i) {
            if (!(watched[i].revents & (POLLIN | POLLHUP)))
                continue;
            char bytes[4096];
            const ssize_t got = ::read(watched[i].fd, bytes, sizeof bytes);
            if (got <= 0) {
                ::close(watched[i].fd);
                // Erased from `clients` and not from `watched`, so the loop's index stays right.
                std::erase(clients, watched[i].fd);
                continue;
            }
            if (std::string(bytes, static_cast<std::size_t>(got)).find("AUTH") != std::string::npos) {
                static const std::string ok = "OK 0123456789abcdef0123456789abcdef\r\n";
                (void)!::write(watched[i].fd, ok.data(), ok.size());
            }
        }
    }
    for (int client : clients)
        ::close(client);
}

namespace {

void put32(std::string& out, std::uint32_t value)
{
    // The lowest byte goes first: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

void padTo8(std::string& out)
{
    // 13 bytes get 3 more; 16 get none, thanks to the outer % 8.
    out.append((8 - out.size() % 8) % 8, '\0');
}

std::uint32_t get32(std::string_view bytes, std::size_t at)
{
    std::uint32_t value = 0;
    // The cast to unsigned char keeps a byte of 0x80 or more from spreading its sign into the
    // higher bits. The caller makes sure that 4 bytes are there from `at` on.
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t {static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return value;
}

// Waits up to `wait` for the client to send something, and reads it; false once it hung up.
bool readClient(int client, std::string& into, std::chrono::milliseconds wait)
{
    pollfd ready {client, POLLIN, 0};
    // A timeout gives true as well, so true doesn't mean that bytes arrived; callers look at
    // `into`.
    if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0)
        return true;
    char bytes[4096];
    const ssize_t got = ::read(client, bytes, sizeof bytes);
    if (got <= 0)
        return false;
    into.append(bytes, static_cast<std::size_t>(got));
    return true;
}

// Reads until `received` holds a whole message, which is taken off it; false when the client
// hung up first.
bool readMessage(int client, std::string& received)
{
    for (;;) {
        if (received.size() >= 16) {
            // The fixed header is 16 bytes, with the body's length at 4 and the header fields'
            // length at 12, both read as little-endian. The fields are padded to a multiple of 8:
            // with 109 bytes of fields and 20 of body, the message is 16 + 112 + 20 = 148 bytes
            // long.
            const std::size_t fields = get32(received, 12);
            const std::size_t length = 16 + (fields + 7) / 8 * 8 + get32(received, 4);
            if (received.size() >= length) {
                received.erase(0, length);
                return true;
            }
        }
        if (!readClient(client, received, std::chrono::milliseconds(100)))
            return false;
    }
}

// Writes all of `bytes` unless the client hangs up; counts what it took into `taken`.
bool writeClient(int client, std::string_view bytes, std::size_t& taken)
{
    while (!bytes.empty()) {
        const ssize_t sent = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        // Counts what the socket accepted, which may include bytes the client has not read yet.
        taken += static_cast<std::size_t>(sent);
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// One client, as scripted; what the client took of the answer.
std::size_t serveScript(int listener, const ScriptedBus::Script& script)
{
    std::size_t taken = 0;
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return taken;
    std::string received;
    // The whole authentication comes at once, up to its BEGIN.
    std::size_t begin;
    while ((begin = received.find("BEGIN\r\n")) == std::string::npos) {
        if (!readClient(client, received, std::chrono::milliseconds(100)))
            return taken;
    }
    // "BEGIN\r\n" is 7 bytes long; a message sent right behind it stays in `received` for
    // readMessage().
    received.erase(0, begin + 7);
    std::size_t ignored = 0;
    // A scripted greeting replaces the whole exchange, and its bytes are not counted, so `taken`
    // stays 0. Otherwise the client's first message is answered with a name, as serial 1, and its
    // second gets the scripted answer.
    if (script.greeting) {
        writeClient(client, *script.greeting, ignored);
        if (script.hangsUp)
            ::shutdown(client, SHUT_WR);
    } else if (writeClient(client, "DATA\r\nOK 0123456789abcdef0123456789abcdef\r\nAGREE_UNIX_FD\r\n", ignored)
               && readMessage(client, received)
               && writeClient(client, ScriptedBus::methodReturn(1, "s", std::string("\x04\0\0\0:1.1\0", 9)), ignored)
               && readMessage(client, received)) {
        const std::size_t chunk = script.chunk ? script.chunk : 64 * 1024;
        // One block of zeros serves for the whole filler, so a huge filler takes no memory of its
        // own.
        const std::string zeros(chunk, '\0');
        std::string_view answer = script.answer;
        std::size_t filler = script.filler;
        while (!answer.empty() || filler > 0) {
            // The answer goes first, then the filler: 10 bytes of answer and 5 of filler in chunks
            // of 4 go out as 4, 4, 2, 4 and 1.
            std::string_view piece = answer.substr(0, chunk);
            answer.remove_prefix(piece.size());
            if (piece.empty()) {
                piece = std::string_view(zeros).substr(0, std::min(chunk, filler));
                filler -= piece.size();
            }
            if (!writeClient(client, piece, taken))
                break;
            // The pause is spent listening: bytes from the client cut it short, and a hang-up ends
            // the answer.
            if (script.pause.count() > 0 && !readClient(client, received, script.pause))
                break;
        }
    }
    // Until the client hangs up.
    while (readClient(client, received, std::chrono::milliseconds(100))) { }
    ::close(client);
    return taken;
}

}  // namespace

std::string ScriptedBus::methodReturn(std::uint32_t replySerial, std::string_view signature, std::string_view body)
{
    // Builds a little-endian message around a `body` that is already encoded. For signature "s"
    // and a 9-byte body, the fields take 8 + 7 = 15 bytes, so 16 + 15 is padded to 32 and the
    // message is 41 bytes long.
    std::string fields;
    fields += "\x05\x01u";
    // Appending a literal stops at its first zero byte, so the zeros are pushed one by one.
    fields.push_back('\0');
    put32(fields, replySerial);
    padTo8(fields);
    fields += "\x08\x01g";
    fields.push_back('\0');
    fields.push_back(static_cast<char>(signature.size()));
    fields += signature;
    fields.push_back('\0');
    std::string out = "l";
    out.push_back(2);  // a method return
    out.push_back(0);  // no flags
    out.push_back(1);  // protocol version
    put32(out, static_cast<std::uint32_t>(body.size()));
    put32(out, 1000 + replySerial);
    // The length leaves out the padding that follows the fields, as readMessage() also expects.
    put32(out, static_cast<std::uint32_t>(fields.size()));
    out += fields;
    padTo8(out);
    out += body;
    return out;
}

ScriptedBus::ScriptedBus(Script script)
{
    const std::string socket = folder_.file("bus");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un name {};
    name.sun_family = AF_UNIX;
    socket.copy(name.sun_path, sizeof name.sun_path - 1);
    int fds[2];
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&name), sizeof name) != 0 || ::listen(listener, 4) != 0
        || ::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("the scripted bus can't listen");
    address_ = "unix:path=" + socket;
    // The socket listens before the fork, so a client can connect at once and wait in the queue.
    // The parent closes its copy of the pipe's write end; a child that ends without a report then
    // shows as end of file in answerTaken().
    server_ = ::fork();
    if (server_ == 0) {
        ::close(fds[0]);
        // The child leaves through _exit, so the test program's exit handlers don't run a second
        // time in it.
        const std::size_t taken = serveScript(listener, script);
        (void)!::write(fds[1], &taken, sizeof taken);
        ::_exit(0);
    }
    ::close(listener);
    ::close(fds[1]);
    fromServer_ = fds[0];
    if (server_ < 0)
        throw std::runtime_error("the scripted bus can't be started");
}

ScriptedBus::~ScriptedBus()
{
    ::close(fromServer_);
    // The child may still be waiting for its client, so it is killed at whatever point it has
    // reached, then reaped.
    if (server_ <= 0)
        return;
    ::kill(server_, SIGKILL);
    ::waitpid(server_, nullptr, 0);
}

std::size_t ScriptedBus::answerTaken()
{
    // The child reports once its client has hung up, so the client's connection should be closed
    // before this call. It waits up to 10 seconds and gives 0 when no report comes; the report is
    // read off the pipe, so a second call gives 0 too.
    std::size_t taken = 0;
    pollfd ready {fromServer_, POLLIN, 0};
    if (::poll(&ready, 1, 10'000) <= 0 || ::read(fromServer_, &taken, sizeof taken) != sizeof taken)
        return 0;
    return taken;
}

}  // namespace vorn::test
