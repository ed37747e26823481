#include "share/intake/StandardInput.h"

#include "share/core/GraphemeCut.h"
#include "share/service/ChatMessage.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace vorn {
namespace {

struct Read {
    std::string text;
    std::size_t offered = 0;  // bytes the writer got into the connection before it was closed
};

// `input` repeated `times` times, offered through a real socket that the reader closes once
// it returns, as a pipe from `yes` would be.
Read readThrough(const std::string& input, std::size_t times)
{
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Read read;
    std::thread writer([&] {
        for (std::size_t i = 0; i < times; ++i) {
            std::string_view rest = input;
            while (!rest.empty()) {
                ssize_t sent = send(fds[1], rest.data(), rest.size(), MSG_NOSIGNAL);
                if (sent <= 0) {
                    close(fds[1]);
                    return;
                }
                read.offered += static_cast<std::size_t>(sent);
                rest.remove_prefix(static_cast<std::size_t>(sent));
            }
        }
        close(fds[1]);
    });
    read.text = readMessageText(fds[0]);
    close(fds[0]);
    writer.join();
    return read;
}

std::string_view message(std::string_view text)
{
    return firstGraphemeClusters(text, kChatMessageCharacters);
}

// The message sent is what the whole input would give, however much more input there is.
TEST(ReadMessageText, SendsWhatTheWholeInputWouldGiveButReadsNoMore)
{
    const std::string combiningAcute = "\xCC\x81";
    struct Case {
        const char* name;
        std::string piece;
        std::size_t times;
    };
    const Case cases[] = {
        {"short text", "first line\nsecond line\n", 1},
        {"exactly the message", "a", 8000},
        {"one character more", "a", 8001},
        {"yes without end", "y\n", 8 * 1024 * 1024},
        {"emoji of several code points", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 9000},
        {"combining marks around the 8,000th character", std::string(7999, 'e') + "e" + combiningAcute + combiningAcute, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string whole;
        if (c.piece.size() * c.times <= 4 * kMaxStandardInputBytes) {
            for (std::size_t i = 0; i < c.times; ++i)
                whole += c.piece;
        }
        auto read = readThrough(c.piece, c.times);
        EXPECT_LE(read.text.size(), kMaxStandardInputBytes);
        if (!whole.empty())
            EXPECT_EQ(message(read.text), message(whole));
        else
            EXPECT_EQ(message(read.text).size(), 8000u) << "yes: 8,000 characters of 'y' and line breaks";
    }
}

// One character can be endless; the bytes read are bounded anyway, and the end is not a
// sequence cut in half.
TEST(ReadMessageText, AnEndlessCharacterStopsAtTheByteBound)
{
    auto read = readThrough("\xCC\x81", 4 * 1024 * 1024);
    EXPECT_LE(read.text.size(), kMaxStandardInputBytes);
    EXPECT_GE(read.text.size(), kMaxStandardInputBytes - 1);
    EXPECT_EQ(read.text.size() % 2, 0u);
    EXPECT_LT(read.offered, 8 * 1024 * 1024u);
}

}  // namespace
}  // namespace vorn
