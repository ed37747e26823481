#pragma once

// Session buses on which the keyring can't be reached, for the tests of what the share tool
// says then. Each lives as long as its object; its address is for DBUS_SESSION_BUS_ADDRESS.

#include "tests/support/TemporaryFolder.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <sys/types.h>

namespace vorn::test {

// A real dbus-daemon of its own that starts no services: no Secret Service is on it.
// Throws std::runtime_error when dbus-daemon can't be started.
class BusWithoutServices {
public:
    BusWithoutServices();
    ~BusWithoutServices();
    BusWithoutServices(const BusWithoutServices&) = delete;
    BusWithoutServices& operator=(const BusWithoutServices&) = delete;

    const std::string& address() const { return address_; }

private:
    TemporaryFolder folder_;
    std::string address_;
    pid_t daemon_ = -1;
};

// A bus that lets a client in and then answers nothing, as a stuck bus or Secret Service
// would: the client's calls wait out their time.
class SilentBus {
public:
    SilentBus();
    ~SilentBus();
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    const std::string& address() const { return address_; }

private:
    void serve();

    TemporaryFolder folder_;
    std::string address_;
    int listener_ = -1;
    std::atomic<bool> stopping_ {false};
    std::thread thread_;
};

// A bus in a process of its own that speaks just enough D-Bus to be hostile: it lets one
// client in (authentication, and the Hello every client says first) and answers the client's
// next call as scripted. The test process stays single-threaded, so children can be forked.
class ScriptedBus {
public:
    struct Script {
        // Said instead of accepting the authentication, and nothing after it; then the bus
        // hangs up, or stays silent.
        std::optional<std::string> greeting = std::nullopt;
        bool hangsUp = false;
        // Sent once the client's first call came, then `filler` zero bytes;
        // `chunk` bytes at a time (0: as fast as the client takes them), `pause` between.
        std::string answer = {};
        std::size_t filler = 0;
        std::size_t chunk = 0;
        std::chrono::milliseconds pause {0};
    };

    explicit ScriptedBus(Script script);
    ~ScriptedBus();
    ScriptedBus(const ScriptedBus&) = delete;
    ScriptedBus& operator=(const ScriptedBus&) = delete;

    const std::string& address() const { return address_; }
    // How many bytes of the answer and its filler the client took before it hung up.
    std::size_t answerTaken();

    // A method return to the call numbered `replySerial`, with the given signature and body.
    static std::string methodReturn(std::uint32_t replySerial, std::string_view signature, std::string_view body);

private:
    TemporaryFolder folder_;
    std::string address_;
    pid_t server_ = -1;
    int fromServer_ = -1;
};

}  // namespace vorn::test
