#include "platform/confine/ReadInChild.h"

#include "platform/posix/FileDescriptor.h"
#include "platform/posix/Io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vorn {
namespace {

// One value: a presence byte, then for a present value its length (8 bytes) and its bytes.
std::string encode(const OptionalValues& values)
{
    std::string out;
    for (const std::optional<std::string>& value : values) {
        out.push_back(value ? 1 : 0);
        if (!value)
            continue;
        std::uint64_t length = value->size();
        out.append(reinterpret_cast<const char*>(&length), sizeof length);
        out += *value;
    }
    return out;
}

OptionalValues decode(const std::string& in, std::size_t count)
{
    OptionalValues values(count);
    std::size_t at = 0;
    for (std::size_t i = 0; i < count && at < in.size(); ++i) {
        if (in[at++] == 0)
            continue;
        std::uint64_t length = 0;
        if (in.size() - at < sizeof length)
            return OptionalValues(count);
        std::memcpy(&length, in.data() + at, sizeof length);
        at += sizeof length;
        if (in.size() - at < length)
            return OptionalValues(count);
        values[i] = in.substr(at, length);
        at += length;
    }
    return values;
}

}  // namespace

std::size_t threadCount()
{
    std::size_t count = 0;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return 0;
    while (dirent* entry = ::readdir(dir))
        count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

std::optional<OptionalValues> readInChildProcess(std::size_t count, const std::function<OptionalValues()>& read,
                                                 const std::function<void()>& meanwhile)
{
    int fds[2];
    if (threadCount() != 1 || ::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    FileDescriptor fromChild(fds[0]);
    FileDescriptor toParent(fds[1]);
    pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        fromChild.reset();
        // _exit: the parent's buffered output and exit handlers are the parent's.
        ::_exit(writeAll(toParent.get(), encode(read())) ? 0 : 1);
    }
    toParent.reset();
    if (meanwhile)
        meanwhile();
    // A failed read gives nothing, and nothing decodes as no values.
    const std::string received = readToEnd(fromChild.get()).value_or(std::string());
    fromChild.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return OptionalValues(count);
    return decode(received, count);
}

}  // namespace vorn
