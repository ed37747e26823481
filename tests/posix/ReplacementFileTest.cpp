#include "platform/posix/ReplacementFile.h"
#include "platform/posix/Io.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace vorn {
namespace {

using test::readFile;
using test::TemporaryFolder;
using test::writeFile;

mode_t modeOf(const std::filesystem::path& path)
{
    struct stat status { };
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

TEST(ReplacementFile, ReplacesTheWholeFileWithItsModeAndLeavesNothingElse)
{
    TemporaryFolder folder;
    const auto target = folder / "table.json";
    writeFile(target, "old contents, longer than the new ones");
    ASSERT_TRUE(replaceFile(target, "new", 0640, ".table.json."));
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_EQ(folder.entries(), std::vector<std::string> {"table.json"});

    // A target that does not exist yet is made.
    ASSERT_TRUE(replaceFile(folder / "fresh", "made", 0600, ".fresh."));
    EXPECT_EQ(readFile(folder / "fresh"), "made");
}

// Whatever fails, the target is as it was and no partial file is left in the folder.
TEST(ReplacementFile, AFailureLeavesTheTargetAndNoPartialFile)
{
    TemporaryFolder folder;
    const auto target = folder / "kept";
    writeFile(target, "original");

    {
        // Written, but dropped before it replaces the target: a caller that stopped half way.
        ReplacementFile abandoned(target, ".kept.");
        ASSERT_GE(abandoned.fd(), 0);
        ASSERT_TRUE(writeAll(abandoned.fd(), "half of the new"));
    }
    EXPECT_EQ(readFile(target), "original");
    EXPECT_EQ(folder.entries(), std::vector<std::string> {"kept"});

    // The rename fails: a folder stands where the file should go.
    std::filesystem::create_directory(folder / "occupied");
    EXPECT_FALSE(replaceFile(folder / "occupied", "text", 0644, ".occupied."));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "occupied"));
    EXPECT_EQ(folder.entries(), (std::vector<std::string> {"kept", "occupied"}));

    // No folder to write in.
    EXPECT_FALSE(replaceFile(folder / "missing" / "file", "text", 0644, ".file."));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(folder.entries(), (std::vector<std::string> {"kept", "occupied"}));
}

TEST(ReplacementFile, KnowsTheNamesItGivesItsFiles)
{
    const struct {
        const char* name;
        bool given;
    } cases[] = {
        {".events.json.Ab3dE9", true},   {".events.json.keep", false},  // too short
        {".events.json.Ab3dE9x", false},  // too long
        {".events.json.Ab-dE9", false},  // not a letter or digit
        {"events.json.Ab3dE9x", false},  // another prefix
        {".events.json.lock.", false},
    };
    for (const auto& each : cases)
        EXPECT_EQ(isReplacementName(each.name, ".events.json."), each.given) << each.name;
}

}  // namespace
}  // namespace vorn
