#include "tests/support/TestBuses.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <vector>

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
    std::ofstream(config) << busConfig(socket);
    std::string configOption = "--config-file=" + config;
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
    thread_ = std::thread([this] { serve(); });
}

SilentBus::~SilentBus()
{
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

}  // namespace vorn::test
