#pragma once

// A folder of its own for one test, and the plain file reading and writing tests do in it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::test {

// A fresh folder under the system's temporary folder ($TMPDIR), removed with everything in
// it when the object goes.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
    // The path of `name` in the folder, as a string.
    std::string file(std::string_view name) const { return (path_ / name).string(); }
    // The names of the entries in the folder, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path path_;
};

// Throws std::runtime_error when the file cannot be written.
void writeFile(const std::filesystem::path& path, std::string_view bytes);
// Everything in the file; nothing when it cannot be read.
std::string readFile(const std::filesystem::path& path);

}  // namespace vorn::test
