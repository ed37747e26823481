/*
 * Builds a new file beside its target and renames it over the target, which is atomic because both
 * lie in one folder. The constructor opens the file, the caller fills it through fd(),
 * replaceTarget() syncs, names and renames it, and the destructor clears up what did not get that
 * far. An empty name_ means there is nothing to unlink. The signal mask belongs to a thread, so
 * one object's whole life belongs on one thread.
 */
#include "platform/posix/ReplacementFile.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/Io.h"

namespace vorn {

namespace {

constexpr std::string_view kNameLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kNameSuffix = 6;  // as many as mkstemp's XXXXXX

std::filesystem::path folderOf(const std::filesystem::path& target)
{
    std::filesystem::path folder = target.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

std::string randomSuffix()
{
    std::array<unsigned char, kNameSuffix> bytes {};
    // Without random bytes at once, the process id fills every place: 1234 is cut to byte 210, 210
    // % 62 is 24, and the suffix is YYYYYY.
    if (::getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) != static_cast<ssize_t>(bytes.size()))
        bytes.fill(static_cast<unsigned char>(::getpid()));
    std::string suffix;
    for (unsigned char byte : bytes)
        suffix += kNameLetters[byte % kNameLetters.size()];
    return suffix;
}

}  // namespace

bool syncFolder(const std::filesystem::path& folder)
{
    const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.valid() && ::fsync(fd.get()) == 0;
}

ReplacementFile::ReplacementFile(const std::filesystem::path& target, std::string_view prefix)
    : target_(target)
    , folder_(folderOf(target))
    , prefix_(prefix)
{
    fd_.reset(::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    // These errors can mean that unnamed files are not supported here; any other is final.
    if (fd_ || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return;
    holdSignals();
    std::string pattern = (folder_ / prefix_).string() + std::string(kNameSuffix, 'X');
    fd_.reset(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd_)
        name_ = std::move(pattern);
}

ReplacementFile::~ReplacementFile()
{
    // replaceFile's caller reads errno after this has run, and close or unlink could overwrite it.
    const int saved = errno;
    fd_.reset();
    if (!name_.empty())
        ::unlink(name_.c_str());
    releaseSignals();
    errno = saved;
}

bool ReplacementFile::replaceTarget()
{
    // Synced before the rename, or a power cut could leave the target's name on incomplete
    // contents.
    if (!fd_ || ::fsync(fd_.get()) != 0)
        return false;
    if (name_.empty()) {
        holdSignals();
        if (!linkIn())
            return false;
    }
    if (::rename(name_.c_str(), target_.c_str()) != 0)
        return false;
    name_.clear();
    releaseSignals();
    fd_.reset();
    syncFolder(folder_);
    return true;
}

// Gives the unnamed file a free short name in the folder, through its /proc link.
bool ReplacementFile::linkIn()
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string name = (folder_ / prefix_).string() + randomSuffix();
        // Follows the /proc link to the open file itself. An existing name gives EEXIST and is
        // never overwritten, hence the separate rename.
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            name_ = std::move(name);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

void ReplacementFile::holdSignals()
{
    // A second call would save the already blocked mask, and releaseSignals() would then leave the
    // signals blocked.
    if (holding_)
        return;
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&ending, signal);
    holding_ = ::pthread_sigmask(SIG_BLOCK, &ending, &saved_) == 0;
}

void ReplacementFile::releaseSignals()
{
    if (holding_)
        ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    holding_ = false;
}

bool replaceFile(const std::filesystem::path& target, std::string_view contents, mode_t mode, std::string_view prefix)
{
    ReplacementFile file(target, prefix);
    // Contents and mode are complete before the rename shows them; fchmod, unlike open, ignores
    // the umask.
    return file.fd() >= 0 && writeAll(file.fd(), contents) && ::fchmod(file.fd(), mode) == 0 && file.replaceTarget();
}

bool isReplacementName(std::string_view name, std::string_view prefix)
{
    if (name.size() != prefix.size() + kNameSuffix || !name.starts_with(prefix))
        return false;
    const std::string_view suffix = name.substr(prefix.size());
    return std::all_of(suffix.begin(), suffix.end(), [](char c) { return kNameLetters.find(c) != std::string_view::npos; });
}

}  // namespace vorn
