/*
 * Builds a Landlock ruleset from what one share needs and puts it in force on the process, or sets
 * no-new-privileges alone when there is no ruleset to apply. confine() asks the kernel for its
 * ABI, caps it by the request, derives the handled rights from that number and adds the path and
 * port rules. It then restricts the other threads and, last, the calling one. The same ABI number
 * drives the description and the list of missing features. Refusals by the kernel come back as
 * text in the result.
 */
#include "platform/confine/Confinement.h"

#include "platform/confine/EveryThread.h"
#include "platform/confine/LandlockAbi.h"
#include "platform/confine/SystemPaths.h"
#include "platform/posix/FileDescriptor.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vorn {
namespace {

constexpr std::uint64_t kReadRights = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;

// Holds either a positive abi with error 0, or abi 0 with the errno of the query.
struct KernelAbi {
    int abi = 0;
    int error = 0;  // why there is none
};

KernelAbi queryKernel()
{
    // With the version flag, a null attribute and size 0, the call returns the ABI number and
    // creates no ruleset, so there is no descriptor to close.
    long abi = landlock::createRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi > 0)
        return {static_cast<int>(abi), 0};
    return {0, errno};
}

std::string whyNone(int error)
{
    if (error == ENOSYS)
        return "none: kernel offers no Landlock";
    if (error == EOPNOTSUPP)
        return "none: Landlock is turned off in this kernel";
    // Reached when the kernel has Landlock but the request's maxAbi is 0 or less: the query left
    // no error.
    if (error == 0)
        return "none: Landlock not used";
    return std::string("none: Landlock unavailable (") + std::strerror(error) + ")";
}

// Owns the ruleset descriptor and remembers the ABI it was made for, because the kernel refuses a
// rule that names a right the ruleset does not handle.
class Ruleset {
public:
    Ruleset(int abi, FileDescriptor fd)
        : abi_(abi)
        , fd_(std::move(fd))
    {
    }

    int fd() const { return fd_.get(); }

    // Grants `rights` beneath `path`, or on it alone when it is a file. A path that is not
    // there is skipped: the system trees differ between distributions, and a missing request
    // file is reported when it is loaded.
    void allowPath(const std::string& path, std::uint64_t rights)
    {
        // O_PATH gives a handle that can anchor a rule without opening the file for reading, so no
        // read permission on it is needed.
        const FileDescriptor fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
        if (!fd)
            return;
        struct stat info { };
        if (::fstat(fd.get(), &info) != 0)
            return;
        // Cuts the request down to what this ABI handles. With ABI 2, for example, the truncate
        // right asked for on a writable device is dropped, and the read and write rights remain.
        rights &= landlock::fsRightsOfAbi(abi_);
        // The kernel rejects directory rights on a non-directory, so kReadRights shrinks to
        // READ_FILE for a plain file.
        if (!S_ISDIR(info.st_mode))
            rights &= landlock::kFsFileRights;
        landlock::PathBeneathAttr attr {rights, fd.get()};
        // A rule that grants nothing is an error to the kernel, so none is added when the masks
        // leave no rights.
        if (rights != 0)
            landlock::addRule(fd_.get(), landlock::kRulePathBeneath, &attr);
    }

    // Needs a ruleset that handles TCP connect, that is ABI 4 or later; confine() checks this
    // before calling.
    void allowConnect(std::uint16_t port)
    {
        landlock::NetPortAttr attr {LANDLOCK_ACCESS_NET_CONNECT_TCP, port};
        landlock::addRule(fd_.get(), landlock::kRuleNetPort, &attr);
    }

private:
    int abi_;
    FileDescriptor fd_;
};

// Sorts before unique(), which removes only adjacent duplicates: 8080, 3128, 8080 becomes "3128,
// 8080".
std::string portList(std::vector<std::uint16_t> ports)
{
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    std::string text;
    for (std::uint16_t port : ports)
        text += (text.empty() ? "" : ", ") + std::to_string(port);
    return text;
}

std::string describe(const ConfinementResult& result, const ConfinementRequest& request)
{
    std::string text = "Landlock ABI " + std::to_string(result.abi) + ": files read-only";
    if (!result.networkConfined)
        text += "; network unconfined (needs ABI 4)";
    else if (request.tcpConnectPorts.empty())
        text += ", no TCP connect";
    else {
        std::string ports = portList(request.tcpConnectPorts);
        // A comma in the list means more than one port, which selects the plural wording.
        text += (ports.find(',') == std::string::npos ? ", TCP connect to port " : ", TCP connect to ports ") + ports;
    }
    if (result.abstractSocketsScoped)
        text += ", abstract sockets and signals scoped";
    else if (result.signalsScoped)
        text += ", signals scoped";
    if (result.unconfinedThreads > 0)
        text += "; " + std::to_string(result.unconfinedThreads) + " earlier thread(s) unconfined";
    return text;
}

// The Landlock features the confinement uses, each with the ABI that brought it; the
// window's confinement leaves abstract sockets open (see ConfinementRequest::forGui).
struct Feature {
    int abi;
    const char* name;
    const char* nameForGui;
};
// Kept in ascending ABI order, since missingFeatures() lists the entries in the order they stand
// here.
constexpr Feature kFeatures[] = {
    {3, "truncation rules", "truncation rules"},
    {4, "TCP connect rules", "TCP connect rules"},
    {5, "device ioctl rules", "device ioctl rules"},
    {6, "signal and abstract socket scoping", "signal scoping"},
};

// Lists the features newer than `abi`, or gives an empty string when there are none. ABI 5 with
// forGui yields "Landlock ABI 5 lacks signal scoping (ABI 6)". The error matters only when abi is
// 0 or less.
std::string missingFeatures(int abi, int error, bool forGui)
{
    if (abi <= 0) {
        std::string none = whyNone(error);
        // Strips the leading "none: ". Each text of whyNone() must keep that ": " for this to
        // work.
        return none.substr(none.find(": ") + 2);
    }
    std::string lacks;
    for (const Feature& feature : kFeatures) {
        if (feature.abi > abi)
            lacks += (lacks.empty() ? "" : ", ") + std::string(forGui ? feature.nameForGui : feature.name) + " (ABI "
                + std::to_string(feature.abi) + ")";
    }
    if (lacks.empty())
        return "";
    return "Landlock ABI " + std::to_string(abi) + " lacks " + lacks;
}

ConfinementResult withoutLandlock(int error, bool forGui)
{
    ConfinementResult result;
    result.noNewPrivileges = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
    // A negative descriptor makes the sweep set no-new-privileges on the other threads without any
    // ruleset.
    result.unconfinedThreads = restrictOtherThreads(-1).unreachable;
    result.description = whyNone(error);
    result.missing = missingFeatures(0, error, forGui);
    if (!result.noNewPrivileges)
        result.failure = std::string("no-new-privileges could not be set (") + std::strerror(errno) + ")";
    else if (result.unconfinedThreads > 0)
        result.failure = std::to_string(result.unconfinedThreads) + " thread(s) could not be given no-new-privileges";
    return result;
}

// The kernel offers Landlock, but it could not be put in force.
ConfinementResult landlockRefused(const char* step, int error, bool forGui)
{
    // The fallback still sets no-new-privileges and fills the description; its own failure text is
    // then replaced by the one naming the refused step. abi stays 0 and the confined flags stay
    // false.
    ConfinementResult result = withoutLandlock(error, forGui);
    result.failure = std::string("the Landlock ruleset could not be ") + step + " (" + std::strerror(error) + ")";
    return result;
}

}  // namespace

int landlockAbi()
{
    return queryKernel().abi;
}

std::string availableConfinement(bool forGui)
{
    // Uses the kernel's full ABI, not a request's maxAbi. ABI 4 gives "Landlock ABI 4 (files, TCP
    // connect)".
    KernelAbi kernel = queryKernel();
    if (kernel.abi == 0)
        return whyNone(kernel.error);
    std::string text = "Landlock ABI " + std::to_string(kernel.abi) + " (files";
    if (landlock::netRightsOfAbi(kernel.abi) != 0)
        text += ", TCP connect";
    if (landlock::scopesOfAbi(kernel.abi) != 0)
        text += forGui ? ", signals" : ", abstract sockets and signals";
    return text + ")";
}

ConfinementResult confine(const ConfinementRequest& request)
{
    KernelAbi kernel = queryKernel();
    // A kernel at ABI 7 with maxAbi 3 is treated as ABI 3 from here on, in the rules as well as in
    // the reported texts.
    int abi = std::min(kernel.abi, request.maxAbi);
    if (abi <= 0)
        return withoutLandlock(kernel.error, request.forGui);

    // A handled right is denied wherever no rule grants it, so handling all the rights of the ABI
    // closes writing, executing and TCP bind without a rule for them. Fields the ABI does not know
    // stay 0; an older kernel accepts the longer structure only when the part it does not know is
    // zero.
    landlock::RulesetAttr attr;
    attr.handledAccessFs = landlock::fsRightsOfAbi(abi);
    attr.handledAccessNet = landlock::netRightsOfAbi(abi);
    attr.scoped = landlock::scopesOfAbi(abi);
    if (request.forGui)
        attr.scoped &= ~LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET;
    long fd = landlock::createRuleset(&attr, sizeof attr, 0);
    if (fd < 0)
        return landlockRefused("made", errno, request.forGui);
    // The descriptor must stay open until the sweep and restrictSelf() are done, because the other
    // threads use it from their signal handlers.
    Ruleset ruleset(abi, FileDescriptor(static_cast<int>(fd)));

    // All rules go in before any thread is restricted: a rule added later would not reach a domain
    // already in force.
    for (const std::string& path : request.readOnlyFiles)
        ruleset.allowPath(path, kReadRights);
    for (const std::string& path : request.readOnlyDirs)
        ruleset.allowPath(path, kReadRights);
    for (const std::string& path : systemReadOnlyPaths(request.forGui))
        ruleset.allowPath(path, kReadRights);
    for (const std::string& path : readableDevices())
        ruleset.allowPath(path, LANDLOCK_ACCESS_FS_READ_FILE);
    // Truncation is granted along with writing because, from ABI 3 on, opening with O_TRUNC needs
    // that right too.
    for (const std::string& path : writableDevices())
        ruleset.allowPath(path, LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE);
    if (attr.handledAccessNet != 0) {
        for (std::uint16_t port : request.tcpConnectPorts) {
            if (port != 0)
                ruleset.allowConnect(port);
        }
    }

    ConfinementResult result;
    // The others first: a confined thread may no longer signal threads outside its domain.
    ThreadSweep sweep = restrictOtherThreads(ruleset.fd());
    // Without CAP_SYS_ADMIN, the kernel refuses to restrict a thread that has not set
    // no-new-privileges, so this comes first.
    result.noNewPrivileges = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
    // The second call is skipped when the first fails, so errno belongs to the step that failed.
    if (!result.noNewPrivileges || landlock::restrictSelf(ruleset.fd()) != 0)
        return landlockRefused("applied", errno, request.forGui);
    result.abi = abi;
    result.filesConfined = true;
    result.networkConfined = attr.handledAccessNet != 0;
    result.signalsScoped = (attr.scoped & LANDLOCK_SCOPE_SIGNAL) != 0;
    result.abstractSocketsScoped = (attr.scoped & LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET) != 0;
    result.unconfinedThreads = sweep.unreachable;
    result.description = describe(result, request);
    result.missing = missingFeatures(abi, 0, request.forGui);
    // The calling thread is confined at this point, yet failure is set, because an unreached
    // thread shares the same memory.
    if (result.unconfinedThreads > 0)
        result.failure = std::to_string(result.unconfinedThreads) + " earlier thread(s) could not be confined";
    return result;
}

}  // namespace vorn
