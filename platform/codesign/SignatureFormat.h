#pragma once

// The bytes of a code signature, as docs/code-signature.md describes them:
//
//     [ code: codeLength bytes ][ block: CMS SignedData, DER ][ trailer: 32 bytes ]
//
// The trailer sits at the very end of the file so a reader finds the block without
// knowing anything about the executable's own format; a loader never looks past the
// code, so a signed ELF file runs unchanged.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/Result.h"

namespace vorn {

inline constexpr std::size_t kSignatureTrailerSize = 32;
inline constexpr std::string_view kSignatureMagic = "VORNCSIG";
inline constexpr std::uint32_t kSignatureFormatVersion = 1;
// A block holds a short record and a few certificates; anything near this is not ours.
inline constexpr std::uint64_t kMaxSignatureBlockSize = 1024 * 1024;
inline constexpr std::size_t kMaxIdentifierLength = 255;

struct SignatureTrailer {
    std::uint64_t codeLength = 0;
    std::uint64_t blockLength = 0;
    std::uint32_t formatVersion = kSignatureFormatVersion;
    std::uint32_t reserved = 0;
};

std::array<unsigned char, kSignatureTrailerSize> encodeTrailer(const SignatureTrailer& trailer);

// Whether the last bytes of a file carry our magic at all: a file without it is simply
// unsigned, while one with it and nonsense around it is a damaged signature.
bool hasSignatureMagic(std::span<const unsigned char, kSignatureTrailerSize> bytes);

// Decodes a trailer and checks it against the size of the file it ended; the failure says
// what is wrong when it does not describe a block inside that file.
Result<SignatureTrailer> decodeTrailer(std::span<const unsigned char, kSignatureTrailerSize> bytes, std::uint64_t fileSize);

// The record the CMS signature covers: who the code is and what its bytes hash to.
struct SignedRecord {
    std::string identifier;
    std::string codeDigest;  // SHA-256, 64 lower-case hex digits
};

bool isValidIdentifier(std::string_view identifier);
std::string encodeRecord(const SignedRecord& record);
// Only the exact form encodeRecord writes is accepted; there is one way to say a thing.
std::optional<SignedRecord> decodeRecord(std::string_view text);

}  // namespace vorn
