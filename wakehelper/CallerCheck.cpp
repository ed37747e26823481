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

constexpr std::size_t kMaxEnvironmentBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxMapBytes = 16 * 1024 * 1024;

enum class Moment { admission, call };

// A process in a user namespace of its own (or of its user's making) is not protected by being
// non-dumpable: the namespace's owner holds CAP_SYS_PTRACE over everything in it, and so may
// trace it and write its code from outside. The kernel fixes the namespace a program is judged
// in when it executes (its memory's owner), so a process admitted in the system's namespace
// that makes a new one later gains no tracer by it; it is still refused from then on.
Result<void> outsideTheSystemsUserNamespace(const PeerProcess& peer, const NamespaceId& system)
{
    const auto own = peer.userNamespace();
    if (!own)
        return Failure("cannot read the peer's user namespace");
    if (*own != system)
        return Failure("the peer runs in a user namespace other than the system's, whose owner may trace it");
    return {};
}

// Whether nothing shows that the code running in `peer` may be other than the program's own and
// the system's, and what does. At admission this is read after the executable was opened, so
// that a process which executes another program in between fails the executable's own check
// afterwards. The starting environment is read only then: it cannot change.
Result<void> injectedCode(const PeerProcess& peer, const NamespaceId& system, const ExecutableFile& executable, Moment moment,
                          CallerCheck::TrustedFiles& trusted)
{
    if (Result<void> space = outsideTheSystemsUserNamespace(peer, system); !space)
        return space;
    auto status = peer.status();
    auto parsed = status ? parseProcessStatus(*status) : std::nullopt;
    if (!parsed)
        return Failure("cannot read the peer's status");
    if (parsed->tracer != 0)
        return Failure("the peer is being traced by process " + std::to_string(parsed->tracer));
    // Root owns a process's records once it is non-dumpable: then no other process of its user
    // may trace it or write its memory. A process running as root is root's to change anyway.
    if (parsed->realUser != 0 || parsed->effectiveUser != 0) {
        auto owner = peer.recordsOwner();
        if (!owner)
            return Failure("cannot inspect the peer's records");
        if (*owner != 0)
            return Failure("the peer is dumpable: other processes of its user could change its code");
    }
    if (moment == Moment::admission) {
        auto environment = peer.record("environ", kMaxEnvironmentBytes);
        if (!environment)
            return Failure("cannot read the peer's environment");
        if (auto variable = injectionVariable(*environment))
            return Failure("the peer was started with " + *variable + " set");
    }
    auto maps = peer.record("maps", kMaxMapBytes);
    if (!maps)
        return Failure("cannot read the peer's memory map");
    return untrustedCode(*maps, executable, [&](const MappedFile& file) -> Result<void> {
        if (trusted.contains(file))
            return {};
        Result<void> system = isSystemFile(file);
        if (system)
            trusted.insert(file);
        return system;
    });
}

}  // namespace

bool CallerCheck::stillHolds(const PeerProcess& peer, const ExecutableFile& admittedExecutable, TrustedFiles& trusted) const
{
    // The records first: runningExecutable() then proves the process was alive, and still ran
    // the admitted program, after all of them were read.
    return injectedCode(peer, systemNamespace_, admittedExecutable, Moment::call, trusted)
        && peer.runningExecutable() == admittedExecutable;
}

CallerCheck::Admission CallerCheck::admit(const PeerProcess& peer) const
{
    Admission admission;
    Result<FileDescriptor> opened = peer.openExecutable();
    if (!opened) {
        admission.reason = std::move(opened).error();
        return admission;
    }
    const FileDescriptor executable = std::move(*opened);

    struct stat before { };
    struct statfs fileSystem { };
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
    if (Result<void> clean
        = injectedCode(peer, systemNamespace_, admission.executable, Moment::admission, admission.trustedFiles);
        !clean) {
        admission.reason = std::move(clean).error();
        return admission;
    }
    // The records read above may be of a program executed since the executable was opened.
    if (peer.runningExecutable() != admission.executable) {
        admission.reason = "the peer executed another program while it was checked";
        return admission;
    }

    if (auto known = cache_.find(stamp)) {
        admission.admitted = known->admitted;
        admission.reason = std::move(known->reason);
        return admission;
    }

    Result<VerifiedIdentityCache::Verdict> verdict = signatures_.check(executable.get());
    if (!verdict) {
        admission.reason = std::move(verdict).error();
        return admission;
    }
    struct stat after { };
    if (::fstat(executable.get(), &after) != 0 || ExecutableStamp::of(after) != stamp) {
        admission.reason = "the peer's executable changed while it was checked";
        return admission;
    }
    admission.admitted = verdict->admitted;
    admission.reason = verdict->reason;
    cache_.insert(stamp, std::move(*verdict));
    return admission;
}

}  // namespace vorn
