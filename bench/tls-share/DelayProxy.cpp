// vorn-tls-delay-proxy: a slow TLS link in front of vorn-devservice, for bench/tls-share/run.sh.
//
//   vorn-tls-delay-proxy --cert PEM --key PEM --to PORT [--delay-ms 40]
//
// Listens on 127.0.0.1 (a free port) and writes "listening PORT" as its first line on standard
// output, then "connection N" as it accepts each connection, so a caller can count them. Every
// byte, the TCP and TLS handshakes' included, is held back for the delay in each direction:
// a round trip costs twice the delay, as on a link with that latency and ample bandwidth (no
// congestion window to open, nothing lost). TLS ends inside the proxy; the plain bytes go on to
// 127.0.0.1:PORT. It runs until it is killed.
//
// Inside, each connection is
//   client ⇄ delay line ⇄ socket pair ⇄ TLS (OpenSSL) ⇄ service
// with one thread per delay line direction for reading and one for writing, so the delay does
// not slow the data down, and one thread for the TLS end.

#include "platform/base/Owned.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/posix/Io.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono;
using vorn::FileDescriptor;
using SslContext = vorn::Owned<SSL_CTX, SSL_CTX_free>;
using Ssl = vorn::Owned<SSL, SSL_free>;

constexpr std::size_t chunkBytes = 64 * 1024;

struct Settings {
    std::string certificate;
    std::string key;
    int servicePort = 0;
    milliseconds delay {40};
};

// Copies `from` to `to`, each piece sent `delay` after it was read, and passes the end on as a
// half-close. When `to` can't take more, `from` is shut for reading so that its reader stops.
void delayLine(int from, int to, milliseconds delay)
{
    struct Piece {
        steady_clock::time_point due;
        std::string bytes;  // empty: the end
    };
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Piece> pieces;

    std::thread sender([&] {
        for (;;) {
            Piece piece;
            {
                std::unique_lock lock(mutex);
                arrived.wait(lock, [&] { return !pieces.empty(); });
                piece = std::move(pieces.front());
                pieces.pop_front();
            }
            std::this_thread::sleep_until(piece.due);
            if (piece.bytes.empty()) {
                shutdown(to, SHUT_WR);
                return;
            }
            if (!vorn::sendAll(to, piece.bytes.data(), piece.bytes.size())) {
                shutdown(from, SHUT_RD);
                // Keep taking pieces until the end, so the reader is never left waiting.
                std::unique_lock lock(mutex);
                arrived.wait(lock, [&] { return !pieces.empty() && pieces.back().bytes.empty(); });
                return;
            }
        }
    });

    std::string buffer(chunkBytes, '\0');
    for (;;) {
        auto got = vorn::readSome(from, buffer.data(), buffer.size());
        std::size_t size = got.value_or(0);
        {
            std::lock_guard lock(mutex);
            pieces.push_back({steady_clock::now() + delay, buffer.substr(0, size)});
        }
        arrived.notify_one();
        if (size == 0)
            break;
    }
    sender.join();
}

// Small writes go at once: Nagle's wait for an acknowledgement would add to the delay measured.
void setNoDelay(int socket)
{
    int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

FileDescriptor connectToService(int port)
{
    FileDescriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd && connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fd.reset();
    setNoDelay(fd.get());
    return fd;
}

bool sslWriteAll(SSL* ssl, const char* data, std::size_t size)
{
    while (size > 0) {
        int wrote = SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(size, chunkBytes)));
        if (wrote <= 0)
            return false;
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

// The TLS end of one connection: decrypts what comes on `inner` for the service and encrypts
// the service's answers, until both sides have ended.
void terminateTls(SSL_CTX* context, int inner, int servicePort)
{
    Ssl ssl(SSL_new(context));
    if (!ssl || SSL_set_fd(ssl.get(), inner) != 1 || SSL_accept(ssl.get()) != 1) {
        ERR_clear_error();
        return;
    }
    FileDescriptor service = connectToService(servicePort);
    if (!service) {
        std::cerr << "vorn-tls-delay-proxy: cannot reach the service: " << std::strerror(errno) << '\n';
        return;
    }
    std::string buffer(chunkBytes, '\0');
    bool clientOpen = true;
    for (;;) {
        bool clientReadable = clientOpen && SSL_pending(ssl.get()) > 0;
        bool serviceReadable = false;
        if (!clientReadable) {
            pollfd fds[2] = {{clientOpen ? inner : -1, POLLIN, 0}, {service.get(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            clientReadable = fds[0].revents != 0;
            serviceReadable = fds[1].revents != 0;
        }
        if (clientReadable) {
            int got = SSL_read(ssl.get(), buffer.data(), static_cast<int>(buffer.size()));
            if (got <= 0) {
                // The client is done sending; the service may still answer.
                clientOpen = false;
                shutdown(service.get(), SHUT_WR);
                ERR_clear_error();
            } else if (!vorn::sendAll(service.get(), buffer.data(), static_cast<std::size_t>(got))) {
                break;
            }
        }
        if (serviceReadable) {
            auto got = vorn::readSome(service.get(), buffer.data(), buffer.size());
            if (!got || *got == 0 || !sslWriteAll(ssl.get(), buffer.data(), *got))
                break;
        }
    }
    SSL_shutdown(ssl.get());
    ERR_clear_error();
}

void serveConnection(SSL_CTX* context, FileDescriptor client, const Settings& settings)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    FileDescriptor outer(pair[0]);
    FileDescriptor inner(pair[1]);
    std::thread up(delayLine, client.get(), outer.get(), settings.delay);
    std::thread down(delayLine, outer.get(), client.get(), settings.delay);
    terminateTls(context, inner.get(), settings.servicePort);
    // The delay lines see the end (or a broken pipe) once the TLS end is gone.
    inner.reset();
    up.join();
    down.join();
}

SslContext makeContext(const Settings& settings)
{
    SslContext context(SSL_CTX_new(TLS_server_method()));
    if (!context || SSL_CTX_use_certificate_chain_file(context.get(), settings.certificate.c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(context.get(), settings.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        std::cerr << "vorn-tls-delay-proxy: cannot load the certificate or key\n";
        ERR_print_errors_fp(stderr);
        std::exit(1);
    }
    return context;
}

Settings parse(int argc, char** argv)
{
    Settings settings;
    bool understood = argc % 2 == 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        std::string value = argv[i + 1];
        if (name == "--cert")
            settings.certificate = value;
        else if (name == "--key")
            settings.key = value;
        else if (name == "--to")
            settings.servicePort = std::atoi(value.c_str());
        else if (name == "--delay-ms")
            settings.delay = milliseconds(std::atoi(value.c_str()));
        else
            understood = false;
    }
    if (!understood || settings.certificate.empty() || settings.key.empty() || settings.servicePort <= 0) {
        std::cerr << "usage: vorn-tls-delay-proxy --cert PEM --key PEM --to PORT [--delay-ms 40]\n";
        std::exit(2);
    }
    return settings;
}

}  // namespace

int main(int argc, char** argv)
{
    Settings settings = parse(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    SslContext context = makeContext(settings);

    FileDescriptor listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener || bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listener.get(), 64) != 0 || getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::cerr << "vorn-tls-delay-proxy: cannot listen: " << std::strerror(errno) << '\n';
        return 1;
    }
    std::cout << "listening " << ntohs(address.sin_port) << std::endl;

    for (unsigned long accepted = 1;; ++accepted) {
        FileDescriptor client(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) {
            --accepted;
            continue;
        }
        setNoDelay(client.get());
        std::cout << "connection " << accepted << std::endl;
        std::thread(serveConnection, context.get(), std::move(client), std::cref(settings)).detach();
    }
}
