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

// The same for a value with an encoding of its own: `T::kSlots` values, made by
// `T::encode() const` in the child and read back by `T::decode(OptionalValues)`, which takes
// missing values for a child that failed.
template <class T> std::optional<T> readInChild(const std::function<T()>& read)
{
    auto values = readInChildProcess(T::kSlots, [&read] { return read().encode(); });
    if (!values)
        return std::nullopt;
    return T::decode(std::move(*values));
}

// Number of threads of this process.
std::size_t threadCount();

}  // namespace vorn
