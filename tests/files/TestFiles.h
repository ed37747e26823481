#pragma once

// Scratch files for the upload tests: a private directory per test, files of any size
// (sparse when large, so limits can be tried at their exact byte counts), and the
// temporary directory, to show that an upload leaves nothing there.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorn::test {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Names of the entries in the directory, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path path_;
};

// Points $TMPDIR at a directory of its own for as long as it lives, so that what an upload
// leaves behind can be seen.
class TemporaryDirectoryScope {
public:
    TemporaryDirectoryScope();
    ~TemporaryDirectoryScope();
    const ScratchDir& dir() const { return dir_; }
    std::vector<std::string> leftovers() const { return dir_.entries(); }

private:
    ScratchDir dir_;
    std::string saved_;
    bool hadValue_ = false;
};

void writeFile(const std::string& path, const std::string& bytes);
// A file of `size` bytes that takes no room on disk: all zero bytes.
void makeSparseFile(const std::string& path, std::uint64_t size);
std::string readFile(const std::string& path);
// Bytes that differ from one offset to the next, so a misplaced chunk shows.
std::string patternBytes(std::size_t size, unsigned seed = 1);
// A 2×2 PNG image.
std::string tinyPng();

}  // namespace vorn::test
