#pragma once

#include "platform/base/Result.h"
#include "platform/codesign/CodeSigningPolicy.h"
#include "wakehelper/VerifiedIdentityCache.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include <sys/types.h>

namespace vorn {

// The account that signatures are read under once root has been given up: a system user of
// its own (made by systemd-sysusers), which owns no file and runs nothing else.
struct CheckerAccount {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The account a process running as `processUser` hands signature checks to. Run as root, the
// user `name` must exist and not be root: nothing runs the checks as root. Run as anyone
// else, the process has no privilege to give up and the checks keep its user (nothing).
Result<std::optional<CheckerAccount>> checkerAccountFor(std::string_view name, uid_t processUser);

// Judges a caller's executable by its signature in a short-lived child process, as OpenSSH
// separates privileges: the signature block (CMS, an X.509 chain) is bytes the caller wrote,
// so the process that parses it holds nothing worth taking. Before it reads a byte the child
//   - keeps only the executable's descriptor and its answer pipe,
//   - switches to the checker account (no supplementary groups, and with root goes every
//     capability), becomes non-dumpable,
//   - sets no-new-privileges and puts itself under a seccomp allow-list of the few system
//     calls that reading a descriptor and answering need: no open, no socket, no exec, no
//     ptrace.
// It answers a verdict and nothing else; the parent only checks the verdict's shape. A child
// that crashes, is killed, runs past the deadline or answers anything malformed means "not
// admitted", never an admitted caller.
//
// The parent forks from a thread of a process that runs others; the child therefore uses only
// what is safe there: the C library's allocator (which fork resets) and OpenSSL, which the
// parent touches only before it starts serving.
class SignatureCheckChild {
public:
    struct Options {
        std::optional<CheckerAccount> account;
        std::chrono::milliseconds deadline {20'000};
        // Runs in the child once it is confined, before it reads the executable. For tests.
        std::function<void()> inChildBeforeReading;
    };

    SignatureCheckChild(CodeSigningPolicy policy, Options options)
        : policy_(std::move(policy))
        , options_(std::move(options))
    {
    }

    // `executable` is the caller's executable as the helper opened it. The child's verdict; a
    // failure when there is none (no child, a crash, no answer in time, nonsense), which is
    // not a verdict on the executable and so is not worth remembering.
    Result<VerifiedIdentityCache::Verdict> check(int executable) const;

private:
    [[noreturn]] void runChild(int executable, int answer) const;

    CodeSigningPolicy policy_;
    Options options_;
};

}  // namespace vorn
