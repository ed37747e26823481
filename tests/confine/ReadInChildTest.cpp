#include "platform/confine/ReadInChild.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

namespace vorn {
namespace {

using namespace std::string_literals;

TEST(ReadInChildProcess, HandsBackEveryValueExactly)
{
    OptionalValues values = readInChildProcess(4, [] {
                                return OptionalValues {"token-\0with-nul"s, std::nullopt, ""s, std::string(100000, 'x')};
                            }).value();
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0], "token-\0with-nul"s);
    EXPECT_EQ(values[1], std::nullopt);
    EXPECT_EQ(values[2], ""s);
    EXPECT_EQ(values[3], std::string(100000, 'x'));
}

// The point of the child: whatever threads the read starts, and whatever it changes in
// memory, stay in the child.
TEST(ReadInChildProcess, LeavesTheCallerSingleThreaded)
{
    if (threadCount() != 1)
        GTEST_SKIP() << "the test runner already runs threads";
    bool touched = false;
    OptionalValues values = readInChildProcess(1, [&touched] {
                                std::thread([] { std::this_thread::sleep_for(std::chrono::seconds(5)); }).detach();
                                touched = true;
                                return OptionalValues {"address"s};
                            }).value();
    EXPECT_EQ(values[0], "address"s);
    EXPECT_FALSE(touched);
    EXPECT_EQ(threadCount(), 1u);
}

// What the caller does meanwhile runs in the caller, while the child reads: this child can only
// finish once the caller's meanwhile has spoken to it.
TEST(ReadInChildProcess, MeanwhileTheCallerGoesOn)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    bool ranHere = false;
    auto values = readInChildProcess(
        1,
        [&fds] {
            ::close(fds[1]);
            char byte = 0;
            const bool heard = ::read(fds[0], &byte, 1) == 1 && byte == 'm';
            return OptionalValues {heard ? "heard"s : "alone"s};
        },
        [&] {
            ranHere = ::write(fds[1], "m", 1) == 1;
            ::close(fds[1]);
        });
    ::close(fds[0]);
    ASSERT_TRUE(values);
    EXPECT_EQ((*values)[0], "heard"s);
    EXPECT_TRUE(ranHere);
}

TEST(ReadInChildProcess, AFailedReadYieldsMissingValues)
{
    struct Case {
        const char* what;
        std::function<OptionalValues()> read;
    } cases[] = {
        {"crash",
         []() -> OptionalValues {
             std::raise(SIGKILL);
             return {"never"s};
         }},
        {"too few values",
         [] {
             return OptionalValues {"one"s};
         }},
    };
    OptionalValues crashed = readInChildProcess(2, cases[0].read).value();
    EXPECT_EQ(crashed, OptionalValues(2)) << cases[0].what;
    OptionalValues short_ = readInChildProcess(2, cases[1].read).value();
    EXPECT_EQ(short_, (OptionalValues {"one"s, std::nullopt})) << cases[1].what;
}

// Read in place, the keyring's threads would stay unconfined: with threads already running
// there is no read at all, and the caller stops.
TEST(ReadInChildProcess, DoesNotReadInPlaceWhenThreadsAlreadyRun)
{
    std::atomic<bool> stop {false};
    std::thread running([&stop] {
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    bool touched = false;
    auto values = readInChildProcess(1, [&touched] {
        touched = true;
        return OptionalValues {"token"s};
    });
    stop = true;
    running.join();
    EXPECT_EQ(values, std::nullopt);
    EXPECT_FALSE(touched);
}

}  // namespace
}  // namespace vorn
