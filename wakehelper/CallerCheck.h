#pragma once

#include "platform/codesign/CodeSigningPolicy.h"
#include "wakehelper/PeerProcess.h"
#include "wakehelper/VerifiedIdentityCache.h"

#include <string>

namespace vorn {

// The listener's connection requirement, put to the process behind each new connection: the
// executable it runs must carry a signature that holds and meets the requirement.
class CallerCheck {
public:
    explicit CallerCheck(CodeSigningPolicy policy) : policy_(std::move(policy)) {}

    struct Admission {
        bool admitted = false;
        ExecutableFile executable;  // what the admitted caller must go on running
        std::string reason;         // why not
    };
    Admission admit(const PeerProcess& peer) const;

private:
    CodeSigningPolicy policy_;
    mutable VerifiedIdentityCache cache_;
};

}  // namespace vorn
