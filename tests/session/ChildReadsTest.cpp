// What the share tool reads in child processes, through the encoding that carries it back.
#include "apps/vorn-share/ChildReads.h"

#include "tests/support/ScopedVariable.h"
#include "tests/support/TestBuses.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <string>

namespace vorn {
namespace {

using State = ClipboardRead::State;

ClipboardRead throughThePipe(const ClipboardRead& read)
{
    return ClipboardRead::decode(read.encode());
}

TEST(ChildReads, TheClipboardComesBackWhole)
{
    ClipboardContents contents;
    // Paths may hold anything but NUL, which separates them.
    contents.files = {"/tmp/a b.txt", "/tmp/line\nbreak", ""};
    contents.image = ImageValue {2, 1, 8, {1, 2, 3, 4, 0, 255, 0, 9}};
    contents.text = std::string("text with a \0 inside", 20);
    auto read = throughThePipe(ClipboardRead::of(true, contents));
    EXPECT_EQ(read.state, State::read);
    EXPECT_EQ(read.contents.files, (std::vector<std::string> {"/tmp/a b.txt", "/tmp/line\nbreak", ""}));
    ASSERT_TRUE(read.contents.image);
    EXPECT_EQ(read.contents.image->width, 2);
    EXPECT_EQ(read.contents.image->height, 1);
    EXPECT_EQ(read.contents.image->stride, 8);
    EXPECT_EQ(read.contents.image->rgba, contents.image->rgba);
    EXPECT_EQ(read.contents.text, contents.text);

    auto empty = throughThePipe(ClipboardRead::of(true, {}));
    EXPECT_EQ(empty.state, State::read);
    EXPECT_TRUE(empty.contents.empty());
}

TEST(ChildReads, NoDisplayATimeOutAndAFailedChildAreToldApart)
{
    EXPECT_EQ(throughThePipe(ClipboardRead::of(false, {})).state, State::noDisplay);
    // A read that ran out of time brings nothing, not the part it had.
    ClipboardContents partial;
    partial.text = "half";
    partial.complete = false;
    auto timedOut = throughThePipe(ClipboardRead::of(true, partial));
    EXPECT_EQ(timedOut.state, State::unreadable);
    EXPECT_TRUE(timedOut.contents.empty());
    // A child that failed leaves every value missing.
    EXPECT_EQ(ClipboardRead::decode(OptionalValues(ClipboardRead::kSlots)).state, State::unreadable);
    EXPECT_EQ(DesktopSettingsRead::decode(OptionalValues(DesktopSettingsRead::kSlots)).text, "");
    auto none = Credentials::decode(OptionalValues(Credentials::kSlots));
    EXPECT_FALSE(none.token);
    EXPECT_FALSE(none.host);
    EXPECT_FALSE(none.keyringUnavailable);
}

TEST(ChildReads, CredentialsKeepWhichOneIsMissingAndWhyTheKeyringWasOutOfReach)
{
    using enum KeyringUnavailable;
    for (const Credentials& credentials :
         {Credentials {"token", "https://vorn.example", std::nullopt}, Credentials {"token", std::nullopt, std::nullopt},
          Credentials {std::nullopt, std::nullopt, std::nullopt}, Credentials {"", "", std::nullopt},
          Credentials {std::nullopt, std::nullopt, noBus}, Credentials {std::nullopt, std::nullopt, noSecretService},
          Credentials {std::nullopt, std::nullopt, noAnswer}}) {
        auto read = Credentials::decode(credentials.encode());
        EXPECT_EQ(read.token, credentials.token);
        EXPECT_EQ(read.host, credentials.host);
        EXPECT_EQ(read.keyringUnavailable, credentials.keyringUnavailable);
    }
}

// The keyring read against buses that only pretend to be one: the read ends within its wait
// and its memory, whatever the bus sends, and says why the keyring was out of reach.
TEST(KeyringRead, AHostileBusEndsTheReadInTimeAndWithinItsMemory)
{
    using Script = test::ScriptedBus::Script;
    using enum KeyringUnavailable;
    constexpr auto kWait = std::chrono::milliseconds(500);
    // The answer to OpenSession as the Secret Service gives it: a variant and a session.
    std::string session("\x01s\0\0\0\0\0\0\x0b\0\0\0/session/s1\0", 24);
    const std::string trickled = test::ScriptedBus::methodReturn(2, "vo", session);
    // An array of `size` bytes, the bytes themselves left to the filler that follows.
    auto bytesAnswer = [](std::uint32_t size) {
        std::string length(4, '\0');
        std::memcpy(length.data(), &size, 4);
        std::string answer = test::ScriptedBus::methodReturn(2, "ay", length);
        const std::uint32_t bodySize = size + 4;
        std::memcpy(answer.data() + 4, &bodySize, 4);
        return answer;
    };
    std::string claimsMore = bytesAnswer(120 * 1024 * 1024);
    struct Case {
        const char* name;
        Script script;
        KeyringUnavailable unavailable;
    };
    const Case cases[] = {
        {"a bus that refuses the user and hangs up", {.greeting = "REJECTED EXTERNAL\r\n", .hangsUp = true}, noBus},
        // sd-bus waits for the rest of the answer to its authentication.
        {"a bus that refuses the user and says no more", {.greeting = "REJECTED EXTERNAL\r\n"}, noAnswer},
        {"a bus that hangs up", {.greeting = "", .hangsUp = true}, noBus},
        {"text that never ends its line", {.greeting = std::string(1024 * 1024, 'x')}, noBus},
        {"a bus that stalls in the authentication", {.greeting = "DATA\r\n"}, noAnswer},
        {"an answer that trickles in a byte at a time",
         {.answer = trickled, .chunk = 1, .pause = std::chrono::milliseconds(40)},
         noAnswer},
        {"an answer that says it is longer than any that may be read", {.answer = claimsMore, .filler = 64}, noBus},
        {"an answer of 8 MiB that is not the Secret Service's",
         {.answer = bytesAnswer(8 << 20), .filler = 8 << 20},
         noSecretService},
        {"an answer larger than the read may hold", {.answer = bytesAnswer(64 << 20), .filler = 64 << 20}, noBus},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        test::ScriptedBus bus(each.script);
        test::ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", bus.address());
        const auto started = std::chrono::steady_clock::now();
        auto read = startCredentialsRead(kWait);
        ASSERT_TRUE(read);
        auto credentials = Credentials::decode(read->finish(Credentials::kSlots));
        // The connection and one call, each waited for once.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2 * kWait + std::chrono::seconds(2));
        EXPECT_EQ(credentials.keyringUnavailable, each.unavailable);
        EXPECT_FALSE(credentials.token);
        if (each.script.filler > kKeyringReadMemory) {
            EXPECT_LT(bus.answerTaken(), each.script.filler) << "the read stops taking what it can't hold";
        }
    }
    // No child grew past the limit: each holds at most what it was forked with, and its growth.
    rusage self {};
    rusage children {};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &self), 0);
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LT(children.ru_maxrss, self.ru_maxrss + static_cast<long>(kKeyringReadMemory / 1024));
}

}  // namespace
}  // namespace vorn
