#pragma once

#include "wakehelper/PeerProcess.h"
#include "wakehelper/ProcessIntegrity.h"
#include "wakehelper/SignatureCheckChild.h"
#include "wakehelper/VerifiedIdentityCache.h"

#include <set>
#include <string>

namespace vorn {

// The listener's connection requirement, put to the process behind each new connection: the
// executable it runs must carry a signature that holds and meets the requirement, and nothing
// may show that other code was put into it or could be: it must run in the system's own user
// namespace, must not be traced, must be non-dumpable (unless it runs as root), must not have
// been started with the loader's injection variables, and may run code only from its own
// executable and from root's files in root's folders.
//
// All of it but the signature and the starting environment is checked again before every
// call (see stillHolds), so a process that loads a library from a user's folder after it was
// admitted loses its connection at its next call.
class CallerCheck {
public:
    // `systemNamespace` is the system's own user namespace (initialUserNamespace()).
    CallerCheck(SignatureCheckChild signatures, NamespaceId systemNamespace)
        : signatures_(std::move(signatures))
        , systemNamespace_(systemNamespace)
    {
    }

    // The mapped files already judged trustworthy for one connection, so that a call costs a
    // read of the memory map and no more.
    using TrustedFiles = std::set<MappedFile>;

    struct Admission {
        bool admitted = false;
        ExecutableFile executable;  // what the admitted caller must go on running
        TrustedFiles trustedFiles;
        std::string reason;  // why not
    };
    Admission admit(const PeerProcess& peer) const;
    // Whether the admitted process still runs the admitted executable in the system's user
    // namespace, untraced and non-dumpable, with nothing but trusted code mapped. Files judged
    // for the first time are added to `trusted`.
    bool stillHolds(const PeerProcess& peer, const ExecutableFile& admittedExecutable, TrustedFiles& trusted) const;

private:
    SignatureCheckChild signatures_;
    NamespaceId systemNamespace_;
    mutable VerifiedIdentityCache cache_;
};

}  // namespace vorn
