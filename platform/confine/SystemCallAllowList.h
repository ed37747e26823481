#pragma once

// A seccomp filter that lets a process make only the system calls it names, for code that
// reads what someone else wrote and must be able to do nothing else if a parser fault hands
// that someone control.

#include "platform/base/Result.h"

#include <span>
#include <string_view>

namespace vorn {

// Sets no-new-privileges, then puts the calling thread under a filter that lets through the
// system calls named in `allowed` (by their names on this architecture; names the architecture
// does not have are left out) and makes every other call fail with EPERM. Threads the caller
// starts afterwards inherit it. Irreversible; meant for a single-threaded child process.
Result<void> allowOnlySystemCalls(std::span<const std::string_view> allowed);

}  // namespace vorn
