#pragma once

#include "tests/support/TemporaryFolder.h"

#include <filesystem>
#include <string>

namespace vorn::test {

// A folder of files a user would share, one of each kind, made for one test and removed
// with it. Commands run in it, so the names below are the arguments.
class ShareFiles {
public:
    static constexpr const char* kImage = "photo.png";
    static constexpr const char* kRecording = "Weekly sync.m4a";
    static constexpr const char* kDocument = "Quarterly report.pdf";
    // One byte over the file limit, without using the disk: a sparse file.
    static constexpr const char* kOverLimit = "archive.bin";

    ShareFiles();
    ShareFiles(const ShareFiles&) = delete;
    ShareFiles& operator=(const ShareFiles&) = delete;

    const std::filesystem::path& directory() const { return folder_.path(); }
    std::string contents(const std::string& name) const;

private:
    TemporaryFolder folder_;
};

}  // namespace vorn::test
