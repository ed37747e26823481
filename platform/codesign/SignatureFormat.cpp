/*
 * Converts the trailer and the signed record to and from their exact bytes. Encoding does no
 * checking; the decoders do it and refuse whatever departs from the one accepted form. The trailer
 * is fixed-size binary tied to the file's size, while the record is text of a header and two keyed
 * lines in a set order.
 */
#include "platform/codesign/SignatureFormat.h"

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

constexpr std::string_view kRecordHeader = "vorn-code-signature 1\n";
constexpr std::string_view kIdentifierKey = "identifier ";
constexpr std::string_view kDigestKey = "sha256 ";
constexpr std::size_t kDigestHexLength = 64;

// Writes the lowest byte first whatever the machine's own byte order: 1000 (0x3e8) in 4 bytes
// becomes e8 03 00 00.
void putLittleEndian(unsigned char* out, std::uint64_t value, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t getLittleEndian(const unsigned char* in, std::size_t bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    return value;
}

bool isLowerHex(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Takes `key` + value + "\n" off the front of `text`.
std::optional<std::string_view> takeLine(std::string_view& text, std::string_view key)
{
    // `text` is changed only on success, so after a failure it still starts at the same line.
    if (text.substr(0, key.size()) != key)
        return std::nullopt;
    const std::size_t end = text.find('\n', key.size());
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view value = text.substr(key.size(), end - key.size());
    // Drops the newline too, leaving the next key at the front: "identifier app\n" yields "app".
    text.remove_prefix(end + 1);
    return value;
}

}  // namespace

std::array<unsigned char, kSignatureTrailerSize> encodeTrailer(const SignatureTrailer& trailer)
{
    // The fields sit at offsets 0, 8, 16 and 20, and the 8-byte magic at 24 fills the trailer to
    // its 32 bytes.
    std::array<unsigned char, kSignatureTrailerSize> bytes {};
    putLittleEndian(bytes.data(), trailer.codeLength, 8);
    putLittleEndian(bytes.data() + 8, trailer.blockLength, 8);
    putLittleEndian(bytes.data() + 16, trailer.formatVersion, 4);
    putLittleEndian(bytes.data() + 20, trailer.reserved, 4);
    std::memcpy(bytes.data() + 24, kSignatureMagic.data(), kSignatureMagic.size());
    return bytes;
}

bool hasSignatureMagic(std::span<const unsigned char, kSignatureTrailerSize> bytes)
{
    return std::memcmp(bytes.data() + 24, kSignatureMagic.data(), kSignatureMagic.size()) == 0;
}

Result<SignatureTrailer> decodeTrailer(std::span<const unsigned char, kSignatureTrailerSize> bytes, std::uint64_t fileSize)
{
    // Checked before any field is read, so an ordinary unsigned file is reported as such and not
    // as a damaged one.
    if (!hasSignatureMagic(bytes))
        return Failure("no signature");
    SignatureTrailer trailer;
    trailer.codeLength = getLittleEndian(bytes.data(), 8);
    trailer.blockLength = getLittleEndian(bytes.data() + 8, 8);
    trailer.formatVersion = static_cast<std::uint32_t>(getLittleEndian(bytes.data() + 16, 4));
    trailer.reserved = static_cast<std::uint32_t>(getLittleEndian(bytes.data() + 20, 4));
    if (trailer.formatVersion != kSignatureFormatVersion || trailer.reserved != 0)
        return Failure("unsupported signature format version " + std::to_string(trailer.formatVersion));
    // An empty block cannot hold a signature, and the upper limit bounds the length a reader has
    // to accept.
    if (trailer.blockLength == 0 || trailer.blockLength > kMaxSignatureBlockSize)
        return Failure("signature trailer gives an impossible block length");
    // Every quantity is checked against the file before any sum, so nothing can wrap.
    if (fileSize < kSignatureTrailerSize || trailer.blockLength > fileSize - kSignatureTrailerSize
        || trailer.codeLength != fileSize - kSignatureTrailerSize - trailer.blockLength)
        return Failure("signature trailer does not match the file's size");
    // The three parts now account for the file exactly, with no gap or overlap: in 2532 bytes a
    // 1500-byte block leaves 1000 of code.
    return trailer;
}

bool isValidIdentifier(std::string_view identifier)
{
    // Bytes from 0x80 up are refused whether char is signed or not: they are either negative, and
    // so below the space, or above 0x7f.
    return !identifier.empty() && identifier.size() <= kMaxIdentifierLength
        && std::all_of(identifier.begin(), identifier.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

std::string encodeRecord(const SignedRecord& record)
{
    std::string text(kRecordHeader);
    text += kIdentifierKey;
    text += record.identifier;
    text += '\n';
    text += kDigestKey;
    text += record.codeDigest;
    text += '\n';
    return text;
}

std::optional<SignedRecord> decodeRecord(std::string_view text)
{
    if (text.substr(0, kRecordHeader.size()) != kRecordHeader)
        return std::nullopt;
    text.remove_prefix(kRecordHeader.size());
    const auto identifier = takeLine(text, kIdentifierKey);
    if (!identifier || !isValidIdentifier(*identifier))
        return std::nullopt;
    const auto digest = takeLine(text, kDigestKey);
    // Upper-case digits are refused, so a digest has a single spelling and can be compared as
    // text.
    if (!digest || digest->size() != kDigestHexLength || !isLowerHex(*digest))
        return std::nullopt;
    // Anything after the digest line makes the record invalid.
    if (!text.empty())
        return std::nullopt;
    return SignedRecord {std::string(*identifier), std::string(*digest)};
}

}  // namespace vorn
