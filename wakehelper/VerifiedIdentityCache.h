#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace vorn {

// What a file's metadata says about its contents: any write changes the size or the change
// time, and the change time cannot be set back by the file's owner.
struct ExecutableStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long modifiedSeconds = 0;
    long modifiedNanoseconds = 0;
    long changedSeconds = 0;
    long changedNanoseconds = 0;

    static ExecutableStamp of(const struct stat& status);
    auto operator<=>(const ExecutableStamp&) const = default;
};

// Verdicts on executables already checked, so that a caller that reconnects costs a stat, not
// a hash of its executable. Entries are dropped after `lifetime`, so that a certificate that
// expires meanwhile is noticed. Safe to share between connections.
class VerifiedIdentityCache {
public:
    struct Verdict {
        bool admitted = false;
        std::string reason;
    };

    static constexpr std::size_t kCapacity = 128;
    static constexpr std::chrono::seconds kLifetime {600};

    std::optional<Verdict> find(const ExecutableStamp& stamp) const;
    void insert(const ExecutableStamp& stamp, Verdict verdict);

private:
    struct Entry {
        Verdict verdict;
        std::chrono::steady_clock::time_point expires;
    };
    void dropExpired(std::chrono::steady_clock::time_point now);

    mutable std::mutex mutex_;
    std::map<ExecutableStamp, Entry> entries_;
};

}  // namespace vorn
