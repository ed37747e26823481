#pragma once

#include <filesystem>
#include <vector>

namespace vorn::test {

// Files read and written as the bytes a signature covers.
std::vector<unsigned char> readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);

}  // namespace vorn::test
