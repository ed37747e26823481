#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

using OptionalValues = std::vector<std::optional<std::string>>;

// Runs `read` in a child process and hands back the `count` values it returned; a child that
// fails yields missing values. Meant for the keyring read before confinement: GDBus starts
// GLib's worker thread, which blocks every signal and so could not be confined afterwards, and
// keeps a live connection to the keyring. Read in a child, the tool stays single-threaded
// until it is confined and holds no such connection.
// Nothing when no child could be made: the pipe or the fork failed, or the process already
// runs other threads (the child would inherit a GLib whose threads are gone). `read` never
// runs in place: that would leave the threads it starts unconfined.
std::optional<OptionalValues> readInChildProcess(std::size_t count, const std::function<OptionalValues()>& read);

// Number of threads of this process.
std::size_t threadCount();

}  // namespace vorn
