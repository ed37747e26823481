#include "wakehelper/CallerCheck.h"

#include "wakehelper/ProcessIntegrity.h"

#include <set>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <sys/vfs.h>

namespace vorn {

namespace {

// A FUSE file system's daemon answers every read as it likes, so the bytes we hash need not be
// the bytes the loader mapped.
constexpr long kFuseSuperMagic = 0x65735546;

constexpr std::size_t kMaxStatusBytes = 64 * 1024;
constexpr std::size_t kMaxEnvironmentBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxMapBytes = 16 * 1024 * 1024;

// Whether nothing shows that the code running in `peer` may be other than the program's own and
// the system's, and what does. Read after the executable was opened, so that a process which
// executes another program in between fails the executable's own check afterwards.
Result<void> injectedCode(const PeerProcess& peer, const ExecutableFile& executable)
{
    auto status = peer.record("status", kMaxStatusBytes);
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
    auto environment = peer.record("environ", kMaxEnvironmentBytes);
    if (!environment)
        return Failure("cannot read the peer's environment");
    if (auto variable = injectionVariable(*environment))
        return Failure("the peer was started with " + *variable + " set");
    auto maps = peer.record("maps", kMaxMapBytes);
    if (!maps)
        return Failure("cannot read the peer's memory map");
    std::set<std::string> checkedFiles;
    return untrustedCode(*maps, executable, [&](const MappedFile& file) -> Result<void> {
        if (checkedFiles.contains(file.path))
            return {};
        Result<void> system = isSystemFile(file);
        if (system)
            checkedFiles.insert(file.path);
        return system;
    });
}

}  // namespace

bool CallerCheck::stillHolds(const PeerProcess& peer, const ExecutableFile& admittedExecutable)
{
    // The status first: runningExecutable() then proves the process was alive after both reads.
    auto status = peer.status();
    auto parsed = status ? parseProcessStatus(*status) : std::nullopt;
    return parsed && parsed->tracer == 0 && peer.runningExecutable() == admittedExecutable;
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
    if (Result<void> clean = injectedCode(peer, admission.executable); !clean) {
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

    CodeSigningPolicy::Decision decision = policy_.check(executable.get());
    struct stat after { };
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
