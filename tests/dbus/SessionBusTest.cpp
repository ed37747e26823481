// The D-Bus client against the test session's real bus, and against sockets that only pretend
// to be one. scripts/test-env gives every run a private session bus.
#include "platform/dbus/SessionBus.h"
#include "platform/posix/Io.h"
#include "tests/support/ScopedVariable.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace vorn::dbus {
namespace {

using test::ScopedVariable;

MethodCall busCall(const char* member)
{
    return MethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", member);
}

// A socket that accepts one connection, reads the client's first bytes, answers with the given
// ones and says no more, then waits for the client to hang up.
class PretendBus {
public:
    explicit PretendBus(std::string answer)
        : name_("/vorn-test-bus-" + std::to_string(::getpid()) + "-" + std::to_string(++count_))
    {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        name_.copy(address.sun_path + 1, name_.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 1) != 0)
            ADD_FAILURE() << "the pretend bus can't listen";
        server_ = std::thread([this, answer = std::move(answer)] {
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            char buffer[4096];
            if (readSome(client, buffer, sizeof buffer).value_or(0) > 0)
                sendAll(client, answer.data(), answer.size());
            ::shutdown(client, SHUT_WR);
            while (readSome(client, buffer, sizeof buffer).value_or(0) > 0) { }
            ::close(client);
        });
    }
    ~PretendBus()
    {
        ::shutdown(listener_, SHUT_RDWR);
        server_.join();
        ::close(listener_);
    }
    std::string address() const { return "unix:abstract=" + name_; }

private:
    static inline int count_ = 0;
    std::string name_;
    int listener_ = -1;
    std::thread server_;
};

TEST(SessionBusAddress, NamesItsUnixSocketsInOrder)
{
    using Sockets = std::vector<std::string>;
    struct Case {
        const char* address;
        Sockets sockets;
    };
    const Case cases[] = {
        {"unix:path=/run/user/1000/bus", {"/run/user/1000/bus"}},
        {"unix:abstract=/tmp/dbus-Ab12,guid=0123456789abcdef", {std::string("\0/tmp/dbus-Ab12", 15)}},
        {"tcp:host=localhost,port=4000;unix:path=/tmp/with%20space%2cand%3bmore", {"/tmp/with space,and;more"}},
        {"unix:path=/a;unix:path=/b", {"/a", "/b"}},
        {"unix:path=/broken%2;unix:path=/kept", {"/kept"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.address);
        auto sockets = socketsOfAddress(each.address);
        ASSERT_TRUE(sockets) << sockets.error();
        EXPECT_EQ(*sockets, each.sockets);
    }
    for (const char* unusable : {"", "tcp:host=localhost,port=4000", "unix:tmpdir=/tmp", "unix:path=", "autolaunch:"}) {
        SCOPED_TRACE(unusable);
        EXPECT_FALSE(socketsOfAddress(unusable));
    }
}

TEST(SessionBus, CallsTheBusAndReadsItsAnswers)
{
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs a session bus: run through scripts/test-env";
    auto bus = SessionBus::connect();
    ASSERT_TRUE(bus) << bus.error();

    auto id = bus->call(busCall("GetId"));
    ASSERT_TRUE(id) << id.error();
    ASSERT_EQ(id->signature, "s");
    std::string text;
    ASSERT_TRUE(BodyReader(*id).string(text));
    EXPECT_EQ(text.size(), 32u) << "the bus's id is 32 hex digits";

    auto names = bus->call(busCall("ListNames"));
    ASSERT_TRUE(names) << names.error();
    ASSERT_EQ(names->signature, "as");
    BodyReader reader(*names);
    std::size_t end = 0;
    ASSERT_TRUE(reader.array(4, end));
    bool busListed = false;
    while (!reader.atEnd(end)) {
        ASSERT_TRUE(reader.string(text));
        busListed = busListed || text == "org.freedesktop.DBus";
    }
    EXPECT_TRUE(busListed);

    auto owner = busCall("NameHasOwner");
    owner.body.string("org.freedesktop.DBus");
    auto has = bus->call(owner);
    ASSERT_TRUE(has) << has.error();
    EXPECT_EQ(has->signature, "b");

    auto unknown = bus->call(busCall("NoSuchMethod"));
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().find("org.freedesktop.DBus.Error.UnknownMethod"), std::string::npos) << unknown.error();
    EXPECT_TRUE(bus->call(busCall("GetId"))) << "an error answer leaves the connection usable";
}

TEST(SessionBus, WhatIsNotABusIsRefusedWithAReason)
{
    struct Case {
        const char* name;
        std::string answer;
        const char* reason;
    };
    std::string huge = "OK 0123456789abcdef0123456789abcdef\r\n";
    huge += std::string("l\x02\0\x01\xFF\xFF\xFF\x0F\x01\0\0\0\0\0\0\0", 16);
    const Case cases[] = {
        {"a bus that refuses the user", "REJECTED EXTERNAL\r\n", "refused"},
        {"endless text that never ends its line", std::string(5000, 'x'), "not D-Bus"},
        {"a socket that hangs up", "", "closed"},
        {"an answer larger than any message may be", huge, "larger than"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        PretendBus pretend(each.answer);
        ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", pretend.address());
        auto bus = SessionBus::connect();
        std::string reason = bus ? std::string() : bus.error();
        if (bus) {
            auto id = bus->call(busCall("GetId"));
            ASSERT_FALSE(id);
            reason = id.error();
        }
        EXPECT_NE(reason.find(each.reason), std::string::npos) << reason;
    }
    ScopedVariable nowhere("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    auto bus = SessionBus::connect();
    ASSERT_FALSE(bus);
    EXPECT_NE(bus.error().find("can't be reached"), std::string::npos) << bus.error();
}

}  // namespace
}  // namespace vorn::dbus
