#pragma once

// Session buses on which the keyring can't be reached, for the tests of what the share tool
// says then. Each lives as long as its object; its address is for DBUS_SESSION_BUS_ADDRESS.

#include "tests/support/TemporaryFolder.h"

#include <atomic>
#include <string>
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

}  // namespace vorn::test
