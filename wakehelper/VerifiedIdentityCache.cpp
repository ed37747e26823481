#include "wakehelper/VerifiedIdentityCache.h"

namespace vorn {

ExecutableStamp ExecutableStamp::of(const struct stat& status)
{
    return {status.st_dev,          status.st_ino,         status.st_size,        status.st_mtim.tv_sec,
            status.st_mtim.tv_nsec, status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
}

std::optional<VerifiedIdentityCache::Verdict> VerifiedIdentityCache::find(const ExecutableStamp& stamp) const
{
    std::lock_guard lock(mutex_);
    auto entry = entries_.find(stamp);
    if (entry == entries_.end() || entry->second.expires <= std::chrono::steady_clock::now())
        return std::nullopt;
    return entry->second.verdict;
}

void VerifiedIdentityCache::insert(const ExecutableStamp& stamp, Verdict verdict)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kCapacity)
        dropExpired(now);
    // Still full of live entries: a flood of distinct executables. Starting over costs only
    // re-hashing, and keeps the memory bounded.
    if (entries_.size() >= kCapacity)
        entries_.clear();
    entries_.insert_or_assign(stamp, Entry {std::move(verdict), now + kLifetime});
}

void VerifiedIdentityCache::dropExpired(std::chrono::steady_clock::time_point now)
{
    std::erase_if(entries_, [now](const auto& entry) { return entry.second.expires <= now; });
}

}  // namespace vorn
