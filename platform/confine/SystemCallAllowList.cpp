/*
 * Builds a default-deny seccomp filter with libseccomp, then loads it in one step. Rules gather in
 * user space first, so a failure before the load leaves no filter in force, though
 * no-new-privileges is already set by then.
 */
#include "platform/confine/SystemCallAllowList.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <seccomp.h>
#include <sys/prctl.h>

namespace vorn {

namespace {

struct FilterRelease {
    void operator()(scmp_filter_ctx filter) const { seccomp_release(filter); }
};
using Filter = std::unique_ptr<void, FilterRelease>;

}  // namespace

Result<void> allowOnlySystemCalls(std::span<const std::string_view> allowed)
{
    // The kernel lets a process without CAP_SYS_ADMIN install a filter only once this is set.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return Failure(std::string("cannot set no-new-privileges: ") + std::strerror(errno));
    Filter filter(seccomp_init(SCMP_ACT_ERRNO(EPERM)));
    if (!filter)
        return Failure("cannot make a system call filter");
    for (std::string_view name : allowed) {
        const std::string spelled(name);
        const int number = seccomp_syscall_resolve_name(spelled.c_str());
        if (number == __NR_SCMP_ERROR)
            continue;
        // libseccomp returns its error as a negative errno value, hence strerror(-added) rather
        // than errno.
        if (const int added = seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, number, 0); added != 0)
            return Failure("cannot allow the system call " + spelled + ": " + std::strerror(-added));
    }
    if (const int loaded = seccomp_load(filter.get()); loaded != 0)
        return Failure(std::string("cannot put the system call filter in force: ") + std::strerror(-loaded));
    return {};
}

}  // namespace vorn
