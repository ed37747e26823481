// The readers of a caller's /proc records, on texts shaped as the kernel writes them.

#include "wakehelper/ProcessIntegrity.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <sys/sysmacros.h>

namespace vorn {
namespace {

TEST(ProcessIntegrity, StatusGivesTracerAndUsers)
{
    const std::string status
        = "Name:\tcaller\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t4242\nPid:\t4242\n"
          "PPid:\t1\nTracerPid:\t77\nUid:\t1000\t1001\t1002\t1003\nGid:\t100\t100\t100\t100\n";
    auto parsed = parseProcessStatus(status);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->tracer, 77);
    EXPECT_EQ(parsed->realUser, 1000u);
    EXPECT_EQ(parsed->effectiveUser, 1001u);

    for (const char* broken : {"", "TracerPid:\t0\n", "Uid:\t0\t0\t0\t0\n", "TracerPid:\tx\nUid:\t0\t0\t0\t0\n",
                               "TracerPid:\t0\nUid:\t0\n", "TracerPid:\t-\nUid:\t1\t1\t1\t1\n"})
        EXPECT_FALSE(parseProcessStatus(broken)) << broken;
}

TEST(ProcessIntegrity, InjectionVariablesAreFoundByNameOnly)
{
    using namespace std::string_literals;
    const struct {
        std::string environ;
        std::optional<std::string> found;
    } cases[] = {
        {"HOME=/root\0PATH=/usr/bin\0"s, std::nullopt},
        {"HOME=/root\0LD_PRELOAD=/tmp/x.so\0"s, "LD_PRELOAD"},
        {"LD_LIBRARY_PATH=/tmp\0"s, "LD_LIBRARY_PATH"},
        {"A=1\0LD_AUDIT=/tmp/a.so"s, "LD_AUDIT"},
        {"GCONV_PATH=/tmp\0"s, "GCONV_PATH"},
        {"LD_ORIGIN_PATH=/tmp\0"s, "LD_ORIGIN_PATH"},
        // Set but empty loads nothing; a look-alike name or value is no variable of the loader's.
        {"LD_PRELOAD=\0"s, std::nullopt},
        {"MY_LD_PRELOAD=/tmp/x.so\0NOTE=LD_PRELOAD=/tmp/x.so\0"s, std::nullopt},
        {"LD_PRELOADX=/tmp/x.so\0"s, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(injectionVariable(c.environ), c.found) << c.environ;
}

TEST(ProcessIntegrity, OnlyTheExecutableAndJudgedFilesMayHoldCode)
{
    const ExecutableFile executable {makedev(0xfe, 0), 247476};
    std::set<std::string> judged;
    const MappedFileJudge systemOnly = [&](const MappedFile& file) -> Result<void> {
        judged.insert(file.path);
        if (file.path.starts_with("/usr/"))
            return {};
        return Failure("untrusted " + file.path);
    };
    const std::string head
        = "55c1d89d8000-55c1d89dc000 r--p 00000000 fe:00 247476                     /opt/host/caller\n"
          "55c1d89dc000-55c1d8a00000 r-xp 00004000 fe:00 247476                     /opt/host/caller\n"
          "55c1d9cf6000-55c1d9d17000 rw-p 00000000 00:00 0                          [heap]\n"
          "7f02bdc79000-7f02bdcd0000 r--p 00000000 fe:00 320475                     /home/u/data.bin\n"
          "7f02bdd00000-7f02bde00000 r-xp 00028000 fe:00 332835                     /usr/lib/x86_64-linux-gnu/libc.so.6\n"
          "7ffd3b7f2000-7ffd3b7f4000 r-xp 00000000 00:00 0                          [vdso]\n"
          "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0                  [vsyscall]\n";
    const Result<void> trusted = untrustedCode(head, executable, systemOnly);
    EXPECT_TRUE(trusted) << trusted.error();
    // Data mappings are never judged, and the executable is known by its device and inode.
    EXPECT_EQ(judged, std::set<std::string> {"/usr/lib/x86_64-linux-gnu/libc.so.6"});

    const struct {
        const char* name;
        std::string line;
        const char* reason;  // the start of it
    } refused[] = {
        {"a library from elsewhere", "7f0000000000-7f0000001000 r-xp 00000000 fe:00 99 /home/u/lib.so\n",
         "untrusted /home/u/lib.so"},
        {"anonymous code", "7f0000000000-7f0000001000 r-xp 00000000 00:00 0 \n", "executable memory at 7f0000000000"},
        {"writable anonymous code", "7f0000000000-7f0000001000 rwxp 00000000 00:00 0\n", "executable memory at"},
        {"a file deleted since", "7f0000000000-7f0000001000 r-xp 00000000 fe:00 99 /usr/lib/a.so (deleted)\n",
         "code is mapped from a file that is gone"},
        {"a memfd", "7f0000000000-7f0000001000 r-xp 00000000 00:01 1025 /memfd:x (deleted)\n",
         "code is mapped from a file that is gone"},
        {"an unknown kernel page", "7f0000000000-7f0000001000 r-xp 00000000 00:00 0 [anon:jit]\n", "executable memory at"},
        {"the executable's path, another file", "7f0000000000-7f0000001000 r-xp 00000000 fe:00 1 /opt/host/caller\n",
         "untrusted /opt/host/caller"},
        {"a line cut short", "7f0000000000-7f0000001000 r-xp 00000000\n", "the memory map cannot be read"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const Result<void> trusted = untrustedCode(head + c.line, executable, systemOnly);
        ASSERT_FALSE(trusted);
        EXPECT_EQ(trusted.error().rfind(c.reason, 0), 0u) << trusted.error();
    }
}

TEST(ProcessIntegrity, SystemFilesAreRootsInRootsFolders)
{
    struct stat libc { };
    ASSERT_EQ(::stat("/usr/bin/env", &libc), 0);
    const Result<void> env = isSystemFile({"/usr/bin/env", libc.st_dev, libc.st_ino});
    EXPECT_TRUE(env) << env.error();
    // The path must still name the very file that was mapped.
    EXPECT_FALSE(isSystemFile({"/usr/bin/env", libc.st_dev, libc.st_ino + 1}));
    EXPECT_FALSE(isSystemFile({"/nonexistent/lib.so", libc.st_dev, libc.st_ino}));
}

}  // namespace
}  // namespace vorn
