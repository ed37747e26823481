// The shared client library, as a host loads it, against the real helper: this test program is
// not signed, so what it can see of the library's interface is each way of being refused.
// The answered calls go through the same interface in vorn-wake (VornWakeTest.cpp).

#include "tests/support/TemporaryFolder.h"
#include "tests/wakehelper/Processes.h"
#include "tests/wakehelper/SignedCallers.h"

#include "wakehelper/WakeService.h"

#include <vorn/wake-client.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace vorn::test {
namespace {

static_assert(VORN_WAKE_EARLIEST_LEAD_SECONDS == WakeService::earliestLeadSeconds);
static_assert(VORN_WAKE_LATEST_LEAD_SECONDS == WakeService::latestLeadSeconds);

using Client = std::unique_ptr<vorn_wake_client, decltype(&vorn_wake_client_free)>;

Client newClient(const std::string& socket)
{
    return Client(vorn_wake_client_new(socket.c_str(), 0), vorn_wake_client_free);
}

// Each call, as a host makes it; results that must stay unwritten start as sentinels.
struct Call {
    const char* name;
    vorn_wake_status (*make)(vorn_wake_client* client);
};
const Call kCalls[] = {
    {"connect",
     [](vorn_wake_client* client) {
         return vorn_wake_client_connect(client);
     }},
    {"schedule",
     [](vorn_wake_client* client) {
         // The outcome's sentinel is a byte pattern, compared as bytes: no value of the enum
         // may stand for "unwritten", and a load of one outside it is undefined.
         vorn_wake_schedule_outcome outcome;
         unsigned char sentinel[sizeof outcome];
         std::memset(sentinel, 0x5A, sizeof sentinel);
         std::memcpy(&outcome, sentinel, sizeof outcome);
         int32_t code = -1;
         const vorn_wake_status status = vorn_wake_client_schedule_at(client, 2e9, &outcome, &code);
         EXPECT_EQ(std::memcmp(&outcome, sentinel, sizeof outcome), 0) << "the outcome was written";
         EXPECT_EQ(code, -1);
         return status;
     }},
    {"cancel",
     [](vorn_wake_client* client) {
         int cancelled = -1;
         const vorn_wake_status status = vorn_wake_client_cancel(client, &cancelled);
         EXPECT_EQ(cancelled, -1);
         return status;
     }},
    {"status",
     [](vorn_wake_client* client) {
         int scheduled = -1;
         double at = -1;
         const vorn_wake_status status = vorn_wake_client_scheduled_wake(client, &scheduled, &at);
         EXPECT_EQ(scheduled, -1);
         EXPECT_EQ(at, -1);
         return status;
     }},
};

TEST(WakeClientLibrary, TellsEachRefusalByItsCodes)
{
    TemporaryFolder directory;
    RunningHelper helper {VORN_HELPER_BINARY, directory.path(), SignedCallers::get().anchor()};
    const struct {
        const char* name;
        std::string socket;
        vorn_wake_status status;
        vorn_wake_cause cause;
        int systemError;
    } cases[] = {
        {"unsigned caller", helper.socket().string(), VORN_WAKE_NO_ANSWER, VORN_WAKE_CAUSE_CLOSED, 0},
        {"no socket", (directory / "none.sock").string(), VORN_WAKE_NO_HELPER, VORN_WAKE_CAUSE_REFUSED, ENOENT},
        {"path too long", std::string(200, 'x'), VORN_WAKE_NO_HELPER, VORN_WAKE_CAUSE_BAD_SOCKET_PATH, 0},
        {"empty path", "", VORN_WAKE_NO_HELPER, VORN_WAKE_CAUSE_BAD_SOCKET_PATH, 0},
    };
    for (const auto& c : cases) {
        for (const Call& call : kCalls) {
            SCOPED_TRACE(std::string(c.name) + ", " + call.name);
            Client client = newClient(c.socket);
            ASSERT_TRUE(client);
            EXPECT_EQ(vorn_wake_client_cause(client.get()), VORN_WAKE_CAUSE_NONE);
            EXPECT_EQ(call.make(client.get()), c.status);
            EXPECT_EQ(vorn_wake_client_cause(client.get()), c.cause);
            EXPECT_EQ(vorn_wake_client_system_error(client.get()), c.systemError);
            // A failed call closed its connection; the next one tries afresh and fails alike.
            EXPECT_EQ(call.make(client.get()), c.status);
            EXPECT_EQ(vorn_wake_client_cause(client.get()), c.cause);
        }
    }
}

TEST(WakeClientLibrary, TakesNoClientAsABadArgument)
{
    for (const Call& call : kCalls) {
        SCOPED_TRACE(call.name);
        EXPECT_EQ(call.make(nullptr), VORN_WAKE_INVALID_ARGUMENT);
    }
    EXPECT_EQ(vorn_wake_client_cause(nullptr), VORN_WAKE_CAUSE_NONE);
    EXPECT_EQ(vorn_wake_client_system_error(nullptr), 0);
    vorn_wake_client_free(nullptr);
}

}  // namespace
}  // namespace vorn::test
