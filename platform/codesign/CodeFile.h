#pragma once

// The file whose signature is read: an open descriptor (read with pread, so a caller's
// descriptor keeps its offset, and exactly the file that was opened is checked) or bytes
// already in memory. Every read is bounded by the size taken when reading began.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/codesign/SignatureFormat.h"

namespace vorn {

class CodeFile {
public:
    virtual ~CodeFile() = default;
    virtual std::uint64_t size() const = 0;
    // Fills `out` from `offset`; false when the file cannot give every byte of it.
    virtual bool readAt(std::uint64_t offset, std::span<unsigned char> out) const = 0;
};

class DescriptorCodeFile final : public CodeFile {
public:
    // Only a regular file has a stable size to be signed; anything else gives nothing.
    static Result<DescriptorCodeFile> fromDescriptor(int fd);
    std::uint64_t size() const override { return size_; }
    bool readAt(std::uint64_t offset, std::span<unsigned char> out) const override;

private:
    DescriptorCodeFile(int fd, std::uint64_t size)
        : fd_(fd)
        , size_(size)
    {
    }
    int fd_;
    std::uint64_t size_;
};

class MemoryCodeFile final : public CodeFile {
public:
    explicit MemoryCodeFile(std::span<const unsigned char> bytes)
        : bytes_(bytes)
    {
    }
    std::uint64_t size() const override { return bytes_.size(); }
    bool readAt(std::uint64_t offset, std::span<unsigned char> out) const override;

private:
    std::span<const unsigned char> bytes_;
};

struct SignatureBlock {
    SignatureTrailer trailer;
    std::vector<unsigned char> der;
};

// The block a file carries. `present` tells an unsigned file (no magic at the end) from
// a damaged signature; `reason` says what is wrong whenever there is no block.
struct SignatureBlockRead {
    std::optional<SignatureBlock> block;
    bool present = false;
    std::string reason;
};
SignatureBlockRead readSignatureBlock(const CodeFile& file);

// SHA-256 of the file's first `length` bytes in lower-case hex, read in small pieces so a
// large executable is never held in memory. Empty when the bytes cannot be read.
std::string sha256OfPrefix(const CodeFile& file, std::uint64_t length);

// Reads a whole regular file of at most `limit` bytes: certificates and keys. Devices,
// pipes and larger files are refused, so a wrong path cannot make a reader wait or grow.
// The bytes go into the caller's `contents`, so that a caller holding a key can wipe them
// whatever happens.
Result<void> readSmallFile(const std::filesystem::path& path, std::string& contents, std::size_t limit = 1024 * 1024);

}  // namespace vorn
