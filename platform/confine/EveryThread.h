#pragma once

#include <cstddef>
#include <vector>

namespace vorn {

// Landlock and no-new-privileges bind only the thread that asks for them (and the threads it
// starts later). Threads that libraries started earlier, such as the D-Bus worker the keyring
// read leaves behind, would stay free and share the address space with the confined ones, so
// each of them is asked, by a real-time signal, to take the same restriction itself.
// The signal is kConfinementSignal; its handler stays installed and does nothing afterwards.
struct ThreadSweep {
    std::size_t restricted = 0;  // other threads that took the restriction
    std::size_t unreachable = 0;  // threads that block the signal, failed, or never answered
};

int confinementSignal();

// The ids of this process's threads, from /proc/self/task; empty when it cannot be read.
std::vector<long> threadIds();

// Sets no-new-privileges on every other thread and, when rulesetFd is a Landlock ruleset,
// restricts each of them by it. The calling thread is left to the caller, so that it can
// still read /proc while it walks the threads.
ThreadSweep restrictOtherThreads(int rulesetFd);

}  // namespace vorn
