#pragma once

#include "platform/codesign/CodeSigningPolicy.h"
#include "wakehelper/PeerProcess.h"
#include "wakehelper/VerifiedIdentityCache.h"

#include <string>

namespace vorn {

// The listener's connection requirement, put to the process behind each new connection: the
// executable it runs must carry a signature that holds and meets the requirement, and nothing
// may show that other code was put into it: it must not be traced, must be non-dumpable (unless
// it runs as root), must not have been started with the loader's injection variables, and may
// run code only from its own executable and from root's files in root's folders.
class CallerCheck {
public:
    explicit CallerCheck(CodeSigningPolicy policy)
        : policy_(std::move(policy))
    {
    }

    struct Admission {
        bool admitted = false;
        ExecutableFile executable;  // what the admitted caller must go on running
        std::string reason;  // why not
    };
    Admission admit(const PeerProcess& peer) const;
    // What is checked again before each call, being cheap: the admitted process still runs the
    // admitted executable, and nothing traces it.
    static bool stillHolds(const PeerProcess& peer, const ExecutableFile& admittedExecutable);

private:
    CodeSigningPolicy policy_;
    mutable VerifiedIdentityCache cache_;
};

}  // namespace vorn
