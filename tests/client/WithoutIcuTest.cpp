// Runs in a process where ICU can't be loaded (see IcuUnavailable.cpp): every text that is
// cut still comes out whole up to a code point, and nothing that holds text comes out empty.
#include "platform/text/GraphemeClusters.h"
#include "share/core/GraphemeCut.h"
#include "share/core/OutsideText.h"
#include "share/intake/StandardInput.h"
#include "share/service/ChatMessage.h"
#include "share/service/PerformRequest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace vorn {
namespace {

const std::string kEuro = "\xE2\x82\xAC";
const std::string kEmoji = "\xF0\x9F\x98\x80";

std::string repeated(const std::string& piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(WithoutIcu, TheProcessReallyHasNoSegmentation)
{
    EXPECT_FALSE(GraphemeClusters::over("abc"));
}

TEST(WithoutIcu, CutsAfterTheCountedCodePoint)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
        std::string expected;
    };
    const Case cases[] = {
        {"letters", "abcdef", 4, "abcd"},
        {"three-byte characters", repeated(kEuro, 5), 3, repeated(kEuro, 3)},
        {"four-byte characters", repeated(kEmoji, 3), 2, repeated(kEmoji, 2)},
        {"a combining mark counts alone",
         "e\xCC\x81"
         "abc",
         2, "e\xCC\x81"},
        {"each ill-formed byte counts one",
         "\xFF\xFE"
         "abcdef",
         3,
         "\xFF\xFE"
         "a"},
        {"a cut-short sequence counts one",
         "\xE2\x82"
         "abcdef",
         2,
         "\xE2\x82"
         "a"},
        {"short text whole", repeated(kEuro, 2), 4, repeated(kEuro, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstGraphemeClusters(c.text, c.count), c.expected);
    }
}

TEST(WithoutIcu, ALongChatMessageIsCutNotEmptied)
{
    ServiceAccount account {*Url::parse("https://vorn.example"), "tok"};
    for (const auto& [text, message] :
         {std::pair {std::string(9000, 'x'), std::string(8000, 'x')}, std::pair {repeated(kEuro, 8001), repeated(kEuro, 8000)}}) {
        auto request = prepareChatMessage(account, text, std::nullopt).request;
        EXPECT_EQ(nlohmann::json::parse(*request.body)["message"], message);
    }
}

TEST(WithoutIcu, ALongReasonIsShownCut)
{
    auto reason = serverReason(R"({"reason":")" + repeated(kEuro, 1200) + R"("})");
    EXPECT_EQ(reason, repeated(kEuro, 1000) + "\xE2\x80\xA6");
    EXPECT_EQ(displayableText(std::string(1500, 'q')), std::string(1000, 'q') + "\xE2\x80\xA6");
}

// Standard input that comes in pieces is read until the message is whole: a first piece
// longer than the message in bytes but shorter in characters is not the end.
TEST(WithoutIcu, StandardInputIsReadUntilTheMessageIsWhole)
{
    const std::string input = repeated(kEmoji, 9000);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::thread writer([&] {
        for (std::size_t at = 0; at < input.size(); at += 10'000) {
            std::string_view piece = std::string_view(input).substr(at, 10'000);
            if (send(fds[1], piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size()))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        close(fds[1]);
    });
    std::string read = readMessageText(fds[0]);
    close(fds[0]);
    writer.join();
    EXPECT_EQ(firstGraphemeClusters(read, kChatMessageCharacters), repeated(kEmoji, 8000));
}

}  // namespace
}  // namespace vorn
