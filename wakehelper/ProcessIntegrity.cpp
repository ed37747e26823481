/*
 * Judges a process by the text of its /proc records. The parsers work on strings alone; only
 * isSystemFile and its folder check touch the file system. untrustedCode walks the memory map and
 * hands each executable mapping of a file, other than the process's own executable, to the judge
 * its caller supplies, a role whose shape isSystemFile fits. A status or map field that is needed
 * but cannot be parsed ends the work with nothing or a failure.
 */
#include "wakehelper/ProcessIntegrity.h"

#include <array>
#include <charconv>
#include <filesystem>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace vorn {

namespace {

// Variables through which a process's starting environment chooses code for it to load.
constexpr std::array<std::string_view, 5> kInjectionVariables = {
    "LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "LD_ORIGIN_PATH", "GCONV_PATH",
};

// The kernel's own executable pages, present in every process.
constexpr std::array<std::string_view, 3> kKernelPages = {"[vdso]", "[vsyscall]", "[uprobes]"};

// Text without a final newline counts as one last line and leaves `text` empty, which is what ends
// the callers' loops.
std::string_view nextLine(std::string_view& text)
{
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
}

// Stops before the blank that follows the field; the next call skips it. When no field is left the
// result is empty, which parseNumber refuses.
std::string_view nextField(std::string_view& line)
{
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const std::size_t end = line.find_first_of(" \t");
    std::string_view field = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return field;
}

// from_chars stops at the first character that is no digit, so the end is compared too: "12x" is
// refused, as is a number too large for the type.
template <typename Number> bool parseNumber(std::string_view text, Number& value, int base = 10)
{
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

Result<void> isTrustedFolder(const std::filesystem::path& folder)
{
    struct stat status { };
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return Failure("cannot inspect the folder " + folder.string());
    // A sticky bit does not help: mode 1777 still has both write bits and is refused.
    if (status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Failure("code is mapped from " + folder.string() + ", which others than root may change");
    return {};
}

}  // namespace

// Both lines must be present. Of the Uid line only the first two numbers are used: "Uid: 1000 0 0
// 0" gives real user 1000 and effective user 0.
std::optional<ProcessStatus> parseProcessStatus(std::string_view status)
{
    std::optional<pid_t> tracer;
    std::optional<std::pair<uid_t, uid_t>> users;
    while (!status.empty()) {
        std::string_view line = nextLine(status);
        const std::string_view name = nextField(line);
        if (name == "TracerPid:") {
            pid_t value = 0;
            if (!parseNumber(nextField(line), value))
                return std::nullopt;
            tracer = value;
        } else if (name == "Uid:") {
            uid_t real = 0, effective = 0;
            if (!parseNumber(nextField(line), real) || !parseNumber(nextField(line), effective))
                return std::nullopt;
            users = {real, effective};
        }
    }
    if (!tracer || !users)
        return std::nullopt;
    return ProcessStatus {*tracer, users->first, users->second};
}

std::optional<std::string> injectionVariable(std::string_view environ)
{
    while (!environ.empty()) {
        const std::size_t end = environ.find('\0');
        const std::string_view entry = environ.substr(0, end);
        environ.remove_prefix(end == std::string_view::npos ? environ.size() : end + 1);
        const std::size_t equals = entry.find('=');
        // A variable set to nothing is passed over: "LD_PRELOAD=" is skipped, while
        // "LD_PRELOAD=/x.so" returns the name.
        if (equals == std::string_view::npos || equals + 1 == entry.size())
            continue;
        const std::string_view name = entry.substr(0, equals);
        for (std::string_view variable : kInjectionVariables) {
            if (name == variable)
                return std::string(name);
        }
    }
    return std::nullopt;
}

Result<void> untrustedCode(std::string_view maps, const ExecutableFile& executable, const MappedFileJudge& judge)
{
    while (!maps.empty()) {
        std::string_view line = nextLine(maps);
        if (line.empty())
            continue;
        const std::string_view range = nextField(line);
        const std::string_view permissions = nextField(line);
        nextField(line);  // offset
        const std::string_view deviceText = nextField(line);
        const std::string_view inodeText = nextField(line);
        // The path is the rest of the line, not one field, since it may contain blanks and end in
        // " (deleted)".
        const std::size_t pathStart = line.find_first_not_of(" \t");
        const std::string_view path = pathStart == std::string_view::npos ? std::string_view {} : line.substr(pathStart);
        if (permissions.size() != 4 || deviceText.empty() || inodeText.empty())
            return Failure("the memory map cannot be read");
        if (permissions[2] != 'x')
            continue;

        unsigned major = 0, minor = 0;
        ino_t inode = 0;
        const std::size_t colon = deviceText.find(':');
        // The device is hexadecimal and the inode decimal: "fd:01" gives major 253, minor 1.
        if (colon == std::string_view::npos || !parseNumber(deviceText.substr(0, colon), major, 16)
            || !parseNumber(deviceText.substr(colon + 1), minor, 16) || !parseNumber(inodeText, inode))
            return Failure("the memory map cannot be read");
        // Inode 0 means no file backs the memory. Only an exact kernel page name passes, so
        // executable heap, stack or anonymous memory is refused.
        if (inode == 0) {
            bool kernelPage = false;
            for (std::string_view page : kKernelPages)
                kernelPage = kernelPage || path == page;
            if (!kernelPage)
                return Failure("executable memory at " + std::string(range) + " comes from no file");
            continue;
        }
        if (path.empty() || path.front() != '/' || path.ends_with(" (deleted)"))
            return Failure("code is mapped from a file that is gone: " + std::string(path));
        const MappedFile file {std::string(path), makedev(major, minor), inode};
        // Compared by device and inode, so the path plays no part. The test above comes first: an
        // executable deleted since it started is refused, not skipped.
        if (file.device == executable.device && file.inode == executable.inode)
            continue;
        if (Result<void> judged = judge(file); !judged)
            return judged;
    }
    return {};
}

Result<void> isSystemFile(const MappedFile& file)
{
    struct stat status { };
    // The path is looked up afresh, so device and inode must match the mapping; otherwise the
    // owner and mode below would be those of another file.
    if (::stat(file.path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_dev != file.device
        || status.st_ino != file.inode)
        return Failure("code is mapped from a file no longer at its path: " + file.path);
    if (status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Failure("code is mapped from " + file.path + ", which others than root may change");
    // Whoever can write to a folder can replace what lies beneath it, so every level counts: for
    // /usr/lib/x.so, /usr/lib, /usr and / are checked in turn.
    for (std::filesystem::path folder = std::filesystem::path(file.path).parent_path();; folder = folder.parent_path()) {
        if (Result<void> trusted = isTrustedFolder(folder); !trusted)
            return trusted;
        if (folder == folder.root_path())
            return {};
    }
}

}  // namespace vorn
