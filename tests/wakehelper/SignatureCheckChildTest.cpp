// Signatures are read by a child that has given up root and can make almost no system call:
// what that child runs as, and what becomes of a check whose child fails.

#include "wakehelper/SignatureCheckChild.h"
#include "platform/codesign/CodeSigningPolicy.h"
#include "platform/codesign/HostRequirement.h"
#include "platform/posix/FileDescriptor.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/wakehelper/SignedCallers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorn::test {
namespace {

CodeSigningPolicy hostPolicy()
{
    auto policy = CodeSigningPolicy::make(hostRequirementText(), SignedCallers::get().anchor());
    if (!policy)
        throw std::runtime_error(policy.error());
    return std::move(*policy);
}

// Who the check runs as: an unprivileged user of the system's when the tests run as root.
std::optional<CheckerAccount> testAccount()
{
    auto account = checkerAccountFor("nobody", ::geteuid());
    if (!account)
        throw std::runtime_error(account.error());
    return *account;
}

Result<VerifiedIdentityCache::Verdict> checkFile(const SignatureCheckChild& checker, const std::filesystem::path& file)
{
    FileDescriptor executable(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    return checker.check(executable.get());
}

// The lines of /proc/PID/status, by name.
std::map<std::string, std::string> statusOf(pid_t pid)
{
    std::istringstream text(readFile("/proc/" + std::to_string(pid) + "/status"));
    std::map<std::string, std::string> fields;
    for (std::string line; std::getline(text, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const auto value = line.find_first_not_of(" \t", colon + 1);
        fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    return fields;
}

// The child of this process that stops itself next; 0 when waiting fails. It waits in the
// kernel and allocates nothing, so the check's fork never copies an allocator another thread of
// this process holds (the sanitizers' allocator is not fork-safe).
pid_t stoppedChild()
{
    for (int attempt = 0; attempt < 10'000; ++attempt) {
        siginfo_t stopped {};
        if (::waitid(P_ALL, 0, &stopped, WSTOPPED | WNOWAIT) == 0)
            return stopped.si_pid;
        if (errno != ECHILD)
            return 0;
        // Not forked yet.
        const timespec pause {0, 1'000'000};
        ::nanosleep(&pause, nullptr);
    }
    return 0;
}

TEST(SignatureCheckChild, ReadsTheSignatureWithoutRootUnderASystemCallFilter)
{
    const SignatureCheckChild checker(hostPolicy(), {testAccount(), std::chrono::seconds(30), [] {
                                                         ::raise(SIGSTOP);
                                                     }});
    auto verdict = std::async(std::launch::async, [&] { return checkFile(checker, SignedCallers::get().host); });

    const pid_t child = stoppedChild();
    ASSERT_NE(child, 0) << "the check's child never stopped";
    auto status = statusOf(child);
    // Seen; a child killed before it answers is no verdict (that it admits when let go is
    // JudgesEachCallerAsTheRequirementSays's).
    ::kill(child, SIGKILL);

    std::istringstream users(status["Uid"]);
    for (uid_t user; users >> user;)
        EXPECT_NE(user, 0u) << "Uid: " << status["Uid"];
    EXPECT_EQ(status["Groups"], "");
    EXPECT_EQ(status["CapEff"], "0000000000000000");
    EXPECT_EQ(status["CapPrm"], "0000000000000000");
    EXPECT_EQ(status["NoNewPrivs"], "1");
    EXPECT_EQ(status["Seccomp"], "2");  // a filter

    EXPECT_FALSE(verdict.get());
}

TEST(SignatureCheckChild, JudgesEachCallerAsTheRequirementSays)
{
    const SignatureCheckChild checker(hostPolicy(), {testAccount(), std::chrono::seconds(30), {}});
    const SignedCallers& callers = SignedCallers::get();
    struct Case {
        const char* name;
        const std::filesystem::path* program;
        bool admitted;
    };
    for (const Case& each : {Case {"host", &callers.host, true}, Case {"other team", &callers.otherTeam, false},
                             Case {"tampered", &callers.tampered, false}, Case {"unsigned", &callers.unsigned_, false}}) {
        SCOPED_TRACE(each.name);
        auto verdict = checkFile(checker, *each.program);
        ASSERT_TRUE(verdict) << verdict.error();
        EXPECT_EQ(verdict->admitted, each.admitted) << verdict->reason;
        EXPECT_EQ(verdict->reason.empty(), each.admitted);
    }
}

TEST(SignatureCheckChild, AChildThatFailsIsNoVerdict)
{
    struct Case {
        const char* name;
        std::function<void()> inChild;
        std::chrono::milliseconds deadline;
    };
    const Case cases[] = {
        {"crashes", [] { ::raise(SIGSEGV); }, std::chrono::seconds(30)},
        {"is killed", [] { ::raise(SIGKILL); }, std::chrono::seconds(30)},
        {"exits before its answer", [] { ::_exit(0); }, std::chrono::seconds(30)},
        {"hangs", [] { ::raise(SIGSTOP); }, std::chrono::milliseconds(300)},
        // Once filtered it cannot open a file, so a parser made to try gets nowhere: here the
        // refused open crashes the child; had it opened, the check would go on and admit.
        {"cannot open a file",
         [] {
             if (::open("/etc/passwd", O_RDONLY | O_CLOEXEC) < 0)
                 ::raise(SIGSEGV);
         },
         std::chrono::seconds(30)},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const SignatureCheckChild checker(hostPolicy(), {testAccount(), each.deadline, each.inChild});
        auto verdict = checkFile(checker, SignedCallers::get().host);
        EXPECT_FALSE(verdict) << "admitted: " << verdict->admitted;
    }
}

TEST(SignatureCheckChild, RunAsRootItNeedsAnUnprivilegedAccountOfItsOwn)
{
    EXPECT_FALSE(checkerAccountFor("vorn-no-such-user-here", 0));
    EXPECT_FALSE(checkerAccountFor("root", 0));
    auto nobody = checkerAccountFor("nobody", 0);
    ASSERT_TRUE(nobody) << nobody.error();
    ASSERT_TRUE(nobody->has_value());
    EXPECT_NE((*nobody)->uid, 0u);
    // Without root there is nothing to give up.
    auto unprivileged = checkerAccountFor("vorn-no-such-user-here", 1000);
    ASSERT_TRUE(unprivileged);
    EXPECT_FALSE(unprivileged->has_value());
}

}  // namespace
}  // namespace vorn::test
