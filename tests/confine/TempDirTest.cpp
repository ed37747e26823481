#include "platform/confine/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vorn {
namespace {

namespace fs = std::filesystem;

class ShareTempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folderTemplate[] = "/tmp/vorn-runtime-XXXXXX";
        runtime_ = ::mkdtemp(folderTemplate);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(runtime_, ignored);
    }
    EnvironmentLookup environment() const
    {
        return [this](const char* name) -> const char* {
            return std::string(name) == "XDG_RUNTIME_DIR" ? runtime_.c_str() : nullptr;
        };
    }
    std::string runtime_;
};

TEST_F(ShareTempDir, MadePrivateOnceThenKept)
{
    std::optional<std::string> made = shareTempDir(environment());
    ASSERT_EQ(made, runtime_ + "/vorn-share");
    struct stat info {};
    ASSERT_EQ(::stat(made->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::ofstream(*made + "/left-by-an-earlier-run") << "x";
    EXPECT_EQ(shareTempDir(environment()), made);
    EXPECT_TRUE(fs::exists(*made + "/left-by-an-earlier-run"));
}

TEST_F(ShareTempDir, RefusesWhatItCannotTrust)
{
    std::string path = runtime_ + "/vorn-share";
    struct Case {
        const char* what;
        void (*make)(const std::string&);
    } cases[] = {
        {"a link to another folder", [](const std::string& p) { fs::create_directory_symlink("/tmp", p); }},
        {"a folder others may enter", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }},
        {"a file", [](const std::string& p) { std::ofstream(p) << "x"; }},
    };
    for (const Case& c : cases) {
        c.make(path);
        EXPECT_EQ(shareTempDir(environment()), std::nullopt) << c.what;
        fs::remove(path);
    }
}

TEST(ShareTempDirFallback, PerUserFolderInTmpWithoutARuntimeDirectory)
{
    std::string expected = "/tmp/vorn-share-" + std::to_string(::geteuid());
    bool existed = fs::exists(expected);
    EXPECT_EQ(shareTempDir([](const char*) -> const char* { return nullptr; }), expected);
    EXPECT_EQ(shareTempDir([](const char*) -> const char* { return "relative/run"; }), expected);
    if (!existed)
        fs::remove(expected);
}

}  // namespace
}  // namespace vorn
