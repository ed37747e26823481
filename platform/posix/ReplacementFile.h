#pragma once

// The one atomic replace of a file: the new contents are written to a file in the target's
// folder, synced, renamed over the target, and the folder synced. A reader sees the old file
// or the whole new one, never part of it, and a failure or a stop half way leaves no partial
// file behind:
//
// - The file has no name while it is written (O_TMPFILE), so a writer killed then leaves
//   nothing. It gets a short name (`prefix` and six letters or digits) only for the moment
//   between being linked in and being renamed over the target, with the signals that end a
//   program (SIGINT, SIGTERM, SIGHUP, SIGQUIT) held back in the calling thread meanwhile.
// - On a file system without unnamed files it has that short name from the start, and those
//   signals are held back until it is in place or gone; an interrupt then takes effect after.
//
// Only SIGKILL or a power cut in that short moment can leave a named file behind; a caller
// that holds the folder's lock may remove files of that name pattern (see isReplacementName).
// Failures are false with errno set, like the system calls they come from.

#include <filesystem>
#include <string>
#include <string_view>

#include <signal.h>
#include <sys/types.h>

#include "platform/posix/FileDescriptor.h"

namespace vorn {

class ReplacementFile {
public:
    // A new, empty file in the folder of `target`, mode 0600 until the caller changes it
    // (fchmod on fd()). fd() is -1 when it cannot be made (errno says why).
    ReplacementFile(const std::filesystem::path& target, std::string_view prefix);
    // Removes the file unless it has replaced its target.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    int fd() const { return fd_.get(); }

    // Syncs what was written, puts the file in place of the target and syncs the folder. The
    // folder's sync is the one step whose failure is not reported: the rename is in place by
    // then, and only a power cut could still take it back.
    bool replaceTarget();

private:
    bool linkIn();
    void holdSignals();
    void releaseSignals();

    std::filesystem::path target_;
    std::filesystem::path folder_;
    std::string prefix_;
    FileDescriptor fd_;
    std::string name_;  // the short name, while the file has one
    bool holding_ = false;
    sigset_t saved_ {};
};

// `contents` in place of `target`, with `mode`, by a ReplacementFile.
bool replaceFile(const std::filesystem::path& target, std::string_view contents, mode_t mode, std::string_view prefix);

// fsync of a folder, so that a rename or link in it survives a power cut.
bool syncFolder(const std::filesystem::path& folder);

// Whether `name` (a file name without folder) is a short name a ReplacementFile with `prefix`
// gives its file.
bool isReplacementName(std::string_view name, std::string_view prefix);

}  // namespace vorn
