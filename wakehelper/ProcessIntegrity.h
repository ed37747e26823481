#pragma once

// What a process's own records under /proc say about code put into it from outside: a tracer,
// the dynamic loader's injection variables, and the files its executable code is mapped from.
// The readers take the records' text, so that every shape can be tried without a process.

#include "platform/base/Result.h"
#include "wakehelper/PeerProcess.h"

#include <compare>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace vorn {

struct ProcessStatus {
    pid_t tracer = 0;  // 0: not traced
    uid_t realUser = 0;
    uid_t effectiveUser = 0;
};
// From the text of /proc/PID/status; nothing when a line it needs is missing or malformed.
std::optional<ProcessStatus> parseProcessStatus(std::string_view status);

// The first variable in the text of /proc/PID/environ that makes the dynamic loader or the C
// library load code from a place of the caller's choosing (LD_PRELOAD, LD_LIBRARY_PATH,
// LD_AUDIT, ...), set to anything but the empty text; nothing when there is none.
std::optional<std::string> injectionVariable(std::string_view environ);

// One executable mapping's file as /proc/PID/maps names it.
struct MappedFile {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const MappedFile&) const = default;
};
// Whether a mapped file may hold code of an admitted process; the reason when not.
using MappedFileJudge = std::function<Result<void>(const MappedFile& file)>;

// Whether the executable mappings in the text of /proc/PID/maps are all trusted code, and why
// not. Trusted are the admitted executable itself, the kernel's own pages ([vdso],
// [vsyscall]) and files that `judge` accepts. Anonymous executable memory, and a file deleted or
// replaced since it was mapped, never are.
Result<void> untrustedCode(std::string_view maps, const ExecutableFile& executable, const MappedFileJudge& judge);

// The judge for a real system: a regular file that is still the one mapped, owned by root and
// writable by nobody else, in folders of the same kind all the way up to /.
Result<void> isSystemFile(const MappedFile& file);

}  // namespace vorn
