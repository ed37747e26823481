#pragma once

// Files for the upload tests: of any size (sparse when large, so limits can be tried at
// their exact byte counts), and the temporary folder, to show that an upload leaves nothing
// there.

#include "tests/support/TemporaryFolder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::test {

// Points $TMPDIR at a directory of its own for as long as it lives, so that what an upload
// leaves behind can be seen.
class TemporaryDirectoryScope {
public:
    TemporaryDirectoryScope();
    ~TemporaryDirectoryScope();
    const TemporaryFolder& dir() const { return dir_; }
    std::vector<std::string> leftovers() const { return dir_.entries(); }

private:
    TemporaryFolder dir_;
    std::string saved_;
    bool hadValue_ = false;
};

// A file of `size` bytes that takes no room on disk: all zero bytes.
void makeSparseFile(const std::string& path, std::uint64_t size);
// Bytes that differ from one offset to the next, so a misplaced chunk shows.
std::string patternBytes(std::size_t size, unsigned seed = 1);
// A 2×2 PNG image.
std::string tinyPng();

}  // namespace vorn::test
