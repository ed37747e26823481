#pragma once

#include "share/core/ShareItem.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vorn {

// Why a payload can't be sent as it was checked.
enum class PayloadProblem {
    unreadable,  // a read failed
    changed,  // the file's size, modification time or change time is no longer what it was when opened
    notFixedSize,  // the file gives other bytes than its size says (a /proc file that reports 0)
};

// Bytes loaded for an upload: held in memory, or an open file that is read piece by piece
// while the request body is sent. Copies share the same bytes or the same open file.
class Payload {
public:
    static Payload fromBytes(Bytes bytes);
    // Nothing when the path is not a regular file that can be opened for reading. The size
    // is the opened file's at this moment; limits are checked on it, and it is what is sent.
    static std::optional<Payload> fromFile(const std::string& path);

    std::uint64_t size() const;
    // What is known to stop the payload before anything is sent: a file that reports no
    // bytes but gives some.
    std::optional<PayloadProblem> problemBeforeSending() const;
    // Copies up to `capacity` bytes from `offset` (below size()) to `into` and says how many.
    // Nothing when they can't be read, or a file is no longer as it was opened: it ended
    // early, or, once its last byte is read, it turns out to go on or to have been written
    // since; `problem`, when given, then says which.
    std::optional<std::size_t> readAt(std::uint64_t offset, char* into, std::size_t capacity,
                                      PayloadProblem* problem = nullptr) const;
    // All size() bytes, or nothing when they can't all be read.
    std::optional<Bytes> readAll() const;
    // Whether the bytes start with a JPEG's start-of-image marker and the next marker's first byte.
    bool isJpeg() const;

private:
    struct Source;
    std::shared_ptr<const Source> source_;
};

}  // namespace vorn
