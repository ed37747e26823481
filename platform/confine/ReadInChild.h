#pragma once

#include "platform/posix/FileDescriptor.h"

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

using OptionalValues = std::vector<std::optional<std::string>>;

// A read running in a child process while this process goes on. It may also go over to the
// program this process executes next: the child stays this process's child across exec.
class ChildRead {
public:
    // Starts `read` in a child. Nothing when no child could be made: the pipe or the fork
    // failed, or the process already runs other threads (the child would inherit a GLib whose
    // threads are gone).
    static std::optional<ChildRead> start(const std::function<OptionalValues()>& read);
    // The read handed over by the program that executed this one, under `variable`; the
    // variable goes either way. Nothing when there was none, or what it names is not a pipe
    // and a child of this process.
    static std::optional<ChildRead> takeHandedOver(const char* variable);

    ChildRead(ChildRead&& other) noexcept;
    ChildRead& operator=(ChildRead&& other) noexcept;
    ChildRead(const ChildRead&) = delete;
    ChildRead& operator=(const ChildRead&) = delete;
    // A read nobody finished is stopped: its child is killed and reaped.
    ~ChildRead();

    // Waits for the child and hands back the `count` values it returned; a child that failed
    // yields missing values.
    OptionalValues finish(std::size_t count);
    // Keeps the pipe open across the next exec and names it, with the child, in `variable`,
    // for takeHandedOver() in the program executed. If the exec fails, this object goes on as
    // before; call keepFromExec() then.
    void handOver(const char* variable);
    void keepFromExec(const char* variable);

private:
    ChildRead(pid_t pid, FileDescriptor fromChild);
    void stop();

    pid_t pid_;
    FileDescriptor fromChild_;
};

// Runs `read` in a child process and hands back the `count` values it returned; a child that
// fails yields missing values. Meant for the reads before confinement: the toolkit's (the
// clipboard, the desktop settings) start threads that could not be confined afterwards, and
// the keyring's connection to the session bus would stay open in a confined process. Read in
// a child, the tool stays single-threaded until it is confined and holds no such connection.
// `meanwhile`, if given, runs in this process while the child reads.
// Nothing when no child could be made: the pipe or the fork failed, or the process already
// runs other threads (the child would inherit a GLib whose threads are gone). `read` never
// runs in place: that would leave the threads it starts unconfined.
std::optional<OptionalValues> readInChildProcess(std::size_t count, const std::function<OptionalValues()>& read,
                                                 const std::function<void()>& meanwhile = {});

// The same for a value with an encoding of its own: `T::kSlots` values, made by
// `T::encode() const` in the child and read back by `T::decode(OptionalValues)`, which takes
// missing values for a child that failed.
template <class T> std::optional<T> readInChild(const std::function<T()>& read, const std::function<void()>& meanwhile = {})
{
    auto values = readInChildProcess(
        T::kSlots, [&read] { return read().encode(); }, meanwhile);
    if (!values)
        return std::nullopt;
    return T::decode(std::move(*values));
}

// Lets this process's address space grow by at most `bytes` from now on (RLIMIT_AS, over what
// it holds already): a larger allocation then fails as memory that ran out. For a child that
// takes in what another process sends. False when the limit can't be set.
bool limitAddressSpaceGrowth(std::size_t bytes);

// Number of threads of this process.
std::size_t threadCount();

}  // namespace vorn
