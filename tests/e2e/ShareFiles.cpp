#include "tests/e2e/ShareFiles.h"

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorn::test {

namespace {

// A 4 x 3 PNG: an image that is not JPEG, which must still travel unchanged.
const unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x04, 0x00, 0x00, 0x00, 0x03, 0x08, 0x02, 0x00, 0x00, 0x00, 0x3b, 0x96, 0x39, 0x91, 0x00, 0x00, 0x00, 0x10, 0x49,
    0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x38, 0x21, 0x27, 0x07, 0x47, 0x0c, 0x38, 0x39, 0x00, 0xf5, 0xc7, 0x0c, 0x31,
    0xef, 0xea, 0x02, 0x16, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

constexpr std::uintmax_t kFileLimit = 52'428'800;

}  // namespace

ShareFiles::ShareFiles()
{
    const auto& folder = folder_.path();
    std::ofstream(folder / kImage, std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
    std::ofstream recording(folder / kRecording, std::ios::binary);
    for (int i = 0; i < 4096; ++i)
        recording.put(static_cast<char>((i * 7919) & 0xff));
    recording.close();
    std::ofstream(folder / kDocument, std::ios::binary)
        << "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n% figures for the quarter\n%%EOF\n";
    std::ofstream(folder / kOverLimit, std::ios::binary).close();
    std::filesystem::resize_file(folder / kOverLimit, kFileLimit + 1);
}

std::string ShareFiles::contents(const std::string& name) const
{
    std::ifstream in(directory() / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace vorn::test
