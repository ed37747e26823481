#pragma once

// The one owner of an open file descriptor: it closes the descriptor exactly once, when the
// owner goes or is reset, and never a descriptor it has given away with release().

#include <utility>

#include <unistd.h>

namespace vorn {

class FileDescriptor {
public:
    FileDescriptor() = default;
    // Takes `fd`; -1 (what a failed open() or socket() gives) makes an empty owner.
    explicit FileDescriptor(int fd)
        : fd_(fd)
    {
    }
    FileDescriptor(FileDescriptor&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.fd_, -1));
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives the descriptor away; the owner is empty afterwards and closes nothing.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor held (if any) and takes `fd`. Whatever close() says is not seen:
    // a caller whose data depends on it (a written file) calls close() instead.
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Closes the descriptor now and tells whether the kernel took it cleanly (a written file's
    // last error can come only here). The owner is empty afterwards, either way.
    bool close() { return valid() && ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_ = -1;
};

}  // namespace vorn
