/*
 * Gives bounded reads over a descriptor or over bytes in memory, and on top of them finds a
 * signature block at the end of a file and hashes the code before it. The search runs backwards:
 * the fixed-size trailer is decoded first, and the code length it yields is the offset where the
 * DER bytes start. Hashing a prefix of that same length covers the code but neither the block nor
 * the trailer. Failures come back as values: a failed Result, false, a reason or an empty string.
 */
#include "platform/codesign/CodeFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/Hex.h"
#include "platform/codesign/OpenSsl.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/posix/Io.h"

namespace vorn {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

// The descriptor is borrowed: the object keeps its number and does not close it, so it must stay
// open for as long as the object is read.
Result<DescriptorCodeFile> DescriptorCodeFile::fromDescriptor(int fd)
{
    struct stat status { };
    if (fstat(fd, &status) != 0)
        return Failure(std::string("cannot examine the file: ") + std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        return Failure("not a regular file");
    return DescriptorCodeFile(fd, static_cast<std::uint64_t>(status.st_size));
}

bool DescriptorCodeFile::readAt(std::uint64_t offset, std::span<unsigned char> out) const
{
    // Subtracting after the first test avoids a sum that could wrap. With size_ 100, offset 90 and
    // 20 bytes wanted, 20 > 10 refuses; offset 100 with an empty span passes.
    if (offset > size_ || out.size() > size_ - offset)
        return false;
    // A file that ends early has shrunk under us; its signature cannot be trusted then.
    return preadExactly(fd_, out.data(), out.size(), offset);
}

bool MemoryCodeFile::readAt(std::uint64_t offset, std::span<unsigned char> out) const
{
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset)
        return false;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
}

SignatureBlockRead readSignatureBlock(const CodeFile& file)
{
    SignatureBlockRead result;
    const std::uint64_t size = file.size();
    // This also keeps the subtraction below from wrapping.
    if (size < kSignatureTrailerSize) {
        result.reason = "no signature";
        return result;
    }
    std::array<unsigned char, kSignatureTrailerSize> tail {};
    if (!file.readAt(size - kSignatureTrailerSize, tail)) {
        result.reason = "cannot read the file";
        return result;
    }
    // Set before the trailer is decoded, so a trailer that has the magic but fails to decode still
    // counts as present.
    result.present = hasSignatureMagic(tail);
    Result<SignatureTrailer> trailer = decodeTrailer(tail, size);
    if (!trailer) {
        result.reason = std::move(trailer).error();
        return result;
    }
    SignatureBlock block {*trailer, {}};
    block.der.resize(static_cast<std::size_t>(block.trailer.blockLength));
    if (!file.readAt(block.trailer.codeLength, block.der)) {
        result.reason = "cannot read the signature block";
        return result;
    }
    result.block = std::move(block);
    return result;
}

std::string sha256OfPrefix(const CodeFile& file, std::uint64_t length)
{
    // A zero length is allowed and gives the digest of no bytes, so an empty result means failure,
    // not an empty prefix.
    if (length > file.size())
        return {};
    ossl::DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return {};
    std::vector<unsigned char> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, length)));
    for (std::uint64_t offset = 0; offset < length;) {
        // The last piece may be shorter: 150000 bytes are read as 65536, 65536 and 18928.
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - offset));
        const std::span<unsigned char> buffer(chunk.data(), piece);
        if (!file.readAt(offset, buffer) || EVP_DigestUpdate(context.get(), buffer.data(), piece) != 1)
            return {};
        offset += piece;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int digestLength = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &digestLength) != 1)
        return {};
    return hexText(std::span(digest.data(), digestLength));
}

Result<void> readSmallFile(const std::filesystem::path& path, std::string& contents, std::size_t limit)
{
    // O_NONBLOCK keeps open from waiting on a pipe that has no writer; the regular-file test then
    // refuses it.
    const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return Failure(std::string("cannot read it: ") + std::strerror(errno));
    const auto file = DescriptorCodeFile::fromDescriptor(fd.get());
    if (!file)
        return Failure(file.error());
    if (file->size() > limit)
        return Failure("it is too large");
    // From here on a failure leaves `contents` at the file's size, perhaps partly filled.
    contents.resize(static_cast<std::size_t>(file->size()));
    if (!file->readAt(0, std::span(reinterpret_cast<unsigned char*>(contents.data()), contents.size())))
        return Failure("cannot read it");
    return {};
}

}  // namespace vorn
