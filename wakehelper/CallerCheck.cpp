#include "wakehelper/CallerCheck.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <sys/vfs.h>

namespace vorn {

namespace {

// A FUSE file system's daemon answers every read as it likes, so the bytes we hash need not be
// the bytes the loader mapped.
constexpr long kFuseSuperMagic = 0x65735546;

}  // namespace

CallerCheck::Admission CallerCheck::admit(const PeerProcess& peer) const {
    Admission admission;
    FileDescriptor executable = peer.openExecutable(admission.reason);
    if (!executable)
        return admission;

    struct stat before {};
    struct statfs fileSystem {};
    if (::fstat(executable.get(), &before) != 0 || ::fstatfs(executable.get(), &fileSystem) != 0) {
        admission.reason = std::string("cannot inspect the peer's executable: ") + std::strerror(errno);
        return admission;
    }
    if (fileSystem.f_type == kFuseSuperMagic) {
        admission.reason = "the peer's executable lies on a FUSE file system";
        return admission;
    }
    admission.executable = {before.st_dev, before.st_ino};
    const ExecutableStamp stamp = ExecutableStamp::of(before);

    if (auto known = cache_.find(stamp)) {
        admission.admitted = known->admitted;
        admission.reason = std::move(known->reason);
        return admission;
    }

    CodeSigningPolicy::Decision decision = policy_.check(executable.get());
    struct stat after {};
    if (::fstat(executable.get(), &after) != 0 || ExecutableStamp::of(after) != stamp) {
        admission.reason = "the peer's executable changed while it was checked";
        return admission;
    }
    cache_.insert(stamp, {decision.admitted, decision.reason});
    admission.admitted = decision.admitted;
    admission.reason = std::move(decision.reason);
    return admission;
}

}  // namespace vorn
