#include "platform/confine/ReadInChild.h"

#include <gtest/gtest.h>

#include "tests/support/Facility.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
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
    VORN_NEEDS("one-thread", threadCount() == 1, "a test process with no other thread: run it through ctest");
    bool touched = false;
    OptionalValues values = readInChildProcess(1, [&touched] {
                                // A thread that outlives the read: it ends with the child.
                                std::thread([] { ::pause(); }).detach();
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
    std::promise<void> stop;
    std::thread running([ended = stop.get_future()] { ended.wait(); });
    bool touched = false;
    auto values = readInChildProcess(1, [&touched] {
        touched = true;
        return OptionalValues {"token"s};
    });
    stop.set_value();
    running.join();
    EXPECT_EQ(values, std::nullopt);
    EXPECT_FALSE(touched);
}

constexpr const char* kVariable = "VORN_TEST_CHILD_READ";

// What the receiver printed, having taken over the read that `prepare` started and handed over
// in a process that then executed it.
std::string receivedAfterExec(const std::function<std::optional<ChildRead>()>& prepare)
{
    int output[2];
    EXPECT_EQ(::pipe(output), 0);
    pid_t carrier = ::fork();
    if (carrier == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::close(output[0]);
        ::close(output[1]);
        auto read = prepare();
        ::execl(VORN_CHILD_READ_RECEIVER, VORN_CHILD_READ_RECEIVER, kVariable, "2", nullptr);
        ::_exit(127);
    }
    ::close(output[1]);
    std::string printed;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(output[0], buffer, sizeof buffer)) > 0)
        printed.append(buffer, static_cast<std::size_t>(got));
    ::close(output[0]);
    int status = 0;
    ::waitpid(carrier, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
    return printed;
}

// The window program is executed while the keyring is read: the read goes over with the exec.
TEST(ChildRead, GoesOverToTheProgramExecutedNext)
{
    auto printed = receivedAfterExec([] {
        auto read = ChildRead::start([] { return OptionalValues {"token"s, std::nullopt}; });
        if (!read)
            ::_exit(3);
        read->handOver(kVariable);
        return read;
    });
    EXPECT_EQ(printed, "variable gone\ntoken\n-\n");
}

// Only a pipe from a child of the taking process is taken, and the variable goes either way.
TEST(ChildRead, TakesOverNothingButAPipeFromItsOwnChild)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int file = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(file, 0);
    struct Case {
        const char* what;
        std::string value;
    } cases[] = {
        {"not numbers", "pipe child"},
        {"more than two numbers", std::to_string(fds[0]) + " " + std::to_string(::getpid()) + " 1"},
        {"a negative descriptor", "-1 1"},
        {"a file, not a pipe", std::to_string(file) + " 1"},
        {"a process that is not a child", std::to_string(fds[0]) + " " + std::to_string(::getppid())},
        {"no such descriptor", "999 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::setenv(kVariable, c.value.c_str(), 1);
        EXPECT_FALSE(ChildRead::takeHandedOver(kVariable));
        EXPECT_EQ(std::getenv(kVariable), nullptr);
    }
    EXPECT_FALSE(ChildRead::takeHandedOver(kVariable));
    // What was named but not taken stays open: it is not the taker's to close.
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), 0);
    EXPECT_EQ(::fcntl(file, F_GETFD), 0);
    ::close(fds[0]);
    ::close(fds[1]);
    ::close(file);
}

// When the exec fails, the read stays with the process that started it.
TEST(ChildRead, StaysWhenTheExecFails)
{
    auto read = ChildRead::start([] { return OptionalValues {"token"s}; });
    ASSERT_TRUE(read);
    read->handOver(kVariable);
    EXPECT_NE(std::getenv(kVariable), nullptr);
    EXPECT_EQ(::execl("/nonexistent/program", "program", nullptr), -1);
    read->keepFromExec(kVariable);
    EXPECT_EQ(std::getenv(kVariable), nullptr);
    EXPECT_EQ(read->finish(1), (OptionalValues {"token"s}));
}

// A read nobody finishes (the share stopped before it needed the keyring) leaves no process.
TEST(ChildRead, AnAbandonedReadLeavesNoProcess)
{
    pid_t child = 0;
    {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        auto read = ChildRead::start([&fds] {
            ::close(fds[0]);
            pid_t self = ::getpid();
            (void)!::write(fds[1], &self, sizeof self);
            ::pause();
            return OptionalValues {"never"s};
        });
        ::close(fds[1]);
        ASSERT_TRUE(read);
        ASSERT_EQ(::read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
        ::close(fds[0]);
    }
    EXPECT_EQ(::kill(child, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace vorn
