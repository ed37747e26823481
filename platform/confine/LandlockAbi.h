#pragma once

// The kernel's Landlock interface as far as this program uses it. The C library's headers may
// come from an older kernel than the one the program runs on, so every definition newer than
// the first Landlock release is supplied here when the installed header lacks it; the values
// are kernel ABI and never change.

#include <linux/landlock.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#ifndef __NR_landlock_create_ruleset
#define __NR_landlock_create_ruleset 444
#endif
#ifndef __NR_landlock_add_rule
#define __NR_landlock_add_rule 445
#endif
#ifndef __NR_landlock_restrict_self
#define __NR_landlock_restrict_self 446
#endif

#ifndef LANDLOCK_CREATE_RULESET_VERSION
#define LANDLOCK_CREATE_RULESET_VERSION (1U << 0)
#endif
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#endif
#ifndef LANDLOCK_ACCESS_NET_CONNECT_TCP
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#endif
#ifndef LANDLOCK_SCOPE_SIGNAL
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

namespace vorn::landlock {

// The rule types are an enum in the kernel header, so they cannot be tested for with #ifdef.
inline constexpr int kRulePathBeneath = 1;
inline constexpr int kRuleNetPort = 2;

// The ruleset attribute grew with the ABI (network in 4, scopes in 6); the kernel takes its
// size, so the full layout is passed and older kernels get the prefix they know.
struct RulesetAttr {
    std::uint64_t handledAccessFs = 0;
    std::uint64_t handledAccessNet = 0;
    std::uint64_t scoped = 0;
};

struct PathBeneathAttr {
    std::uint64_t allowedAccess;
    std::int32_t parentFd;
} __attribute__((packed));
static_assert(sizeof(PathBeneathAttr) == sizeof(landlock_path_beneath_attr));

struct NetPortAttr {
    std::uint64_t allowedAccess;
    std::uint64_t port;
};

// Every file system right of the first ABI: execute, write, read, read dir, remove dir,
// remove file and the seven make-* rights.
inline constexpr std::uint64_t kFsAbi1 = (1ULL << 13) - 1;

// Rights that may be granted on a file (not only on a directory).
inline constexpr std::uint64_t kFsFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE
    | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_TRUNCATE | LANDLOCK_ACCESS_FS_IOCTL_DEV;

// The file system rights the given ABI knows.
constexpr std::uint64_t fsRightsOfAbi(int abi)
{
    if (abi < 1)
        return 0;
    std::uint64_t rights = kFsAbi1;
    if (abi >= 2)
        rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3)
        rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (abi >= 5)
        rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    return rights;
}

constexpr std::uint64_t netRightsOfAbi(int abi)
{
    return abi >= 4 ? (LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP) : 0;
}

constexpr std::uint64_t scopesOfAbi(int abi)
{
    return abi >= 6 ? (LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL) : 0;
}

inline long createRuleset(const RulesetAttr* attr, std::size_t size, std::uint32_t flags)
{
    return ::syscall(__NR_landlock_create_ruleset, attr, size, flags);
}

inline long addRule(int rulesetFd, int ruleType, const void* attr)
{
    return ::syscall(__NR_landlock_add_rule, rulesetFd, ruleType, attr, 0U);
}

inline long restrictSelf(int rulesetFd)
{
    return ::syscall(__NR_landlock_restrict_self, rulesetFd, 0U);
}

}  // namespace vorn::landlock
