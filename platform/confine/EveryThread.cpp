#include "platform/confine/EveryThread.h"

#include "platform/confine/LandlockAbi.h"

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorn {
namespace {

constexpr int kIdle = -2;  // no sweep running: a late signal does nothing
constexpr int kNoRuleset = -1;  // no-new-privileges only

std::atomic<int> gRulesetFd {kIdle};
std::atomic<long> gAnsweredTid {0};
std::atomic<bool> gAnswerOk {false};

void onConfinementSignal(int)
{
    int savedErrno = errno;
    int fd = gRulesetFd.load();
    if (fd != kIdle) {
        bool ok = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && (fd == kNoRuleset || landlock::restrictSelf(fd) == 0);
        gAnswerOk.store(ok);
        gAnsweredTid.store(::syscall(SYS_gettid));
    }
    errno = savedErrno;
}

void installHandler()
{
    struct sigaction action { };
    action.sa_handler = onConfinementSignal;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    ::sigaction(confinementSignal(), &action, nullptr);
}

std::optional<std::uint64_t> blockedSignals(long tid)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0)
            return std::strtoull(line.c_str() + 7, nullptr, 16);
    }
    return std::nullopt;
}

// A thread that blocks the signal would keep it pending and never answer. The C library
// starts each new thread with every signal blocked, its own two internal ones (32 and 33)
// included, until the thread has set its mask; no program can block those two, so a mask
// that holds them means "still starting": wait for it.
bool blocksSignal(long tid, int signal)
{
    constexpr std::uint64_t kLibcInternal = (1ULL << 31) | (1ULL << 32);
    for (int waited = 0; waited < 2000; ++waited) {
        std::optional<std::uint64_t> mask = blockedSignals(tid);
        if (!mask || !((*mask >> (signal - 1)) & 1))
            return false;
        if ((*mask & kLibcInternal) != kLibcInternal)
            return true;
        timespec pause {0, 1'000'000};
        ::nanosleep(&pause, nullptr);
    }
    return true;
}

}  // namespace

std::vector<long> threadIds()
{
    std::vector<long> ids;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return ids;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long id = std::strtol(entry->d_name, &end, 10);
        if (id > 0 && *end == '\0')
            ids.push_back(id);
    }
    ::closedir(dir);
    return ids;
}

namespace {

enum class Answer { Restricted, Failed, Gone };

Answer ask(long tid, int signal)
{
    gAnsweredTid.store(0);
    if (::syscall(SYS_tgkill, ::getpid(), tid, signal) != 0)
        return errno == ESRCH ? Answer::Gone : Answer::Failed;
    // A thread that is busy still answers as soon as the kernel schedules it; two seconds
    // only bound a thread that unblocked nothing yet somehow never runs.
    for (int waited = 0; waited < 2000; ++waited) {
        if (gAnsweredTid.load() == tid)
            return gAnswerOk.load() ? Answer::Restricted : Answer::Failed;
        timespec pause {0, 1'000'000};
        ::nanosleep(&pause, nullptr);
    }
    return Answer::Failed;
}

}  // namespace

int confinementSignal()
{
    return SIGRTMAX - 1;
}

ThreadSweep restrictOtherThreads(int rulesetFd)
{
    ThreadSweep sweep;
    const long self = ::syscall(SYS_gettid);
    const int signal = confinementSignal();
    std::set<long> seen {self};
    installHandler();
    gRulesetFd.store(rulesetFd < 0 ? kNoRuleset : rulesetFd);
    // Threads that a not yet restricted thread starts meanwhile show up in the next pass;
    // the ones a restricted thread starts inherit its restriction.
    for (bool foundNew = true; foundNew;) {
        foundNew = false;
        for (long tid : threadIds()) {
            if (!seen.insert(tid).second)
                continue;
            foundNew = true;
            if (blocksSignal(tid, signal)) {
                ++sweep.unreachable;
                continue;
            }
            switch (ask(tid, signal)) {
            case Answer::Restricted:
                ++sweep.restricted;
                break;
            case Answer::Failed:
                ++sweep.unreachable;
                break;
            case Answer::Gone:
                break;
            }
        }
    }
    gRulesetFd.store(kIdle);
    return sweep;
}

}  // namespace vorn
