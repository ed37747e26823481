/*
 * Picks a per-user directory, creates it if needed and then vets it, so a folder that was already
 * there passes the same checks as a new one.
 */
#include "platform/confine/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vorn {

std::optional<std::string> shareTempDir(const EnvironmentLookup& environment)
{
    const char* runtime = environment("XDG_RUNTIME_DIR");
    std::string path = runtime && runtime[0] == '/' ? std::string(runtime) + "/vorn-share"
                                                    : "/tmp/vorn-share-" + std::to_string(::geteuid());
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    struct stat info {};
    // lstat() reports a link itself, which fails S_ISDIR.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0)
        return std::nullopt;
    return path;
}

}  // namespace vorn
