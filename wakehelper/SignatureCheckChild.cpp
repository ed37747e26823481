#include "wakehelper/SignatureCheckChild.h"

#include "platform/confine/SystemCallAllowList.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/posix/Io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorn {

namespace {

// What reading a descriptor, hashing, parsing and answering need, and what the C library
// needs to fail loudly (abort) rather than strangely. Everything else fails with EPERM.
constexpr std::array<std::string_view, 35> kCheckerSystemCalls = {
    "read",           "pread64",      "readv",         "write",        "writev",       "close",  "lseek",     "fstat",
    "newfstatat",     "statx",        "brk",           "mmap",         "munmap",       "mremap", "mprotect",  "madvise",
    "futex",          "getrandom",    "clock_gettime", "clock_getres", "gettimeofday", "time",   "nanosleep", "rt_sigreturn",
    "rt_sigprocmask", "rt_sigaction", "sigaltstack",   "getpid",       "gettid",       "tgkill", "getuid",    "geteuid",
    "getgid",         "exit",         "exit_group",
};

constexpr int kChildBeforeVerdict = 125;
constexpr std::size_t kMaxReasonBytes = 1024;
// "Y" or "N", then the reason.
constexpr std::size_t kMaxAnswerBytes = 1 + kMaxReasonBytes;
constexpr char kAdmitted = 'Y';
constexpr char kRefused = 'N';

// The descriptor numbers the child keeps: every other one it inherited is closed, the
// listening socket and the other callers' connections among them.
constexpr int kExecutableInChild = 3;
constexpr int kAnswerInChild = 4;

// Moves `from` to `to` without losing a descriptor already there: each is first copied above
// both numbers.
bool placeDescriptors(int executable, int answer)
{
    const int high = std::max({executable, answer, kAnswerInChild}) + 1;
    const int executableCopy = ::fcntl(executable, F_DUPFD, high);
    const int answerCopy = ::fcntl(answer, F_DUPFD, high);
    if (executableCopy < 0 || answerCopy < 0)
        return false;
    if (::dup2(executableCopy, kExecutableInChild) < 0 || ::dup2(answerCopy, kAnswerInChild) < 0)
        return false;
    return ::syscall(SYS_close_range, kAnswerInChild + 1, ~0U, 0) == 0;
}

bool becomeAccount(const CheckerAccount& account)
{
    if (::setgroups(0, nullptr) != 0 || ::setresgid(account.gid, account.gid, account.gid) != 0
        || ::setresuid(account.uid, account.uid, account.uid) != 0)
        return false;
    uid_t real = 0, effective = 0, saved = 0;
    return ::getresuid(&real, &effective, &saved) == 0 && real == account.uid && effective == account.uid && saved == account.uid;
}

}  // namespace

Result<std::optional<CheckerAccount>> checkerAccountFor(std::string_view name, uid_t processUser)
{
    if (processUser != 0)
        return std::optional<CheckerAccount>();
    const std::string spelled(name);
    errno = 0;
    const passwd* entry = ::getpwnam(spelled.c_str());
    if (!entry)
        return Failure("the user " + spelled + " that reads callers' signatures does not exist (systemd-sysusers makes it)");
    if (entry->pw_uid == 0 || entry->pw_gid == 0)
        return Failure("the user " + spelled + " that reads callers' signatures must not be root");
    return std::optional<CheckerAccount>(CheckerAccount {entry->pw_uid, entry->pw_gid});
}

void SignatureCheckChild::runChild(int executable, int answer) const
{
    if (!placeDescriptors(executable, answer))
        ::_exit(kChildBeforeVerdict);
    if (options_.account && !becomeAccount(*options_.account))
        ::_exit(kChildBeforeVerdict);
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 || !allowOnlySystemCalls(kCheckerSystemCalls))
        ::_exit(kChildBeforeVerdict);
    if (options_.inChildBeforeReading)
        options_.inChildBeforeReading();

    CodeSigningPolicy::Decision decision = policy_.check(kExecutableInChild);
    std::string verdict(1, decision.admitted ? kAdmitted : kRefused);
    verdict += std::string_view(decision.reason).substr(0, kMaxReasonBytes);
    ::_exit(writeAll(kAnswerInChild, verdict) ? 0 : kChildBeforeVerdict);
}

Result<VerifiedIdentityCache::Verdict> SignatureCheckChild::check(int executable) const
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return Failure(std::string("cannot make a pipe for the signature check: ") + std::strerror(errno));
    FileDescriptor fromChild(ends[0]);
    FileDescriptor toParent(ends[1]);
    const auto deadline = std::chrono::steady_clock::now() + options_.deadline;

    const pid_t child = ::fork();
    if (child < 0)
        return Failure(std::string("cannot start the signature check: ") + std::strerror(errno));
    if (child == 0)
        runChild(executable, toParent.get());
    toParent.reset();

    std::optional<std::string> answer = readToEndBefore(fromChild.get(), deadline, kMaxAnswerBytes);
    // Whatever it said, the child goes now: one that is still running is past its deadline or
    // holds its end open for no reason.
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }

    if (!answer)
        return Failure("the signature check gave no answer in time");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Failure("the signature check failed");
    if (answer->empty() || (answer->front() != kAdmitted && answer->front() != kRefused))
        return Failure("the signature check answered nonsense");
    return VerifiedIdentityCache::Verdict {answer->front() == kAdmitted, answer->substr(1)};
}

}  // namespace vorn
