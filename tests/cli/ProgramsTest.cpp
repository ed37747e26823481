// --help, --version and a command line a program can't take, the same in every program.
#include "tests/wakehelper/Processes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

struct Program {
    std::string path;
    std::string name;
    std::string usageStart;  // how --help begins
    std::string unknownOption;  // its words for an unknown option, before the option
};

// The programs of the components built.
const std::vector<Program> kPrograms = {
#ifdef VORN_SHARE_BINARY
    {VORN_SHARE_BINARY, "vorn-share", "Usage: vorn-share [--no-gui]", "unknown option: "},
    {VORN_DEVSERVICE_BINARY, "vorn-devservice", "usage: vorn-devservice [--token TOKEN", "unknown option "},
#endif
#ifdef VORN_WAKE_BINARY
    {VORN_WAKE_BINARY, "vorn-wake", "usage: vorn-wake [--socket PATH] schedule TIME\n", "unknown option "},
    {VORN_HELPER_BINARY, "vorn-wake-helper", "usage: vorn-wake-helper [--socket PATH]", "unknown argument "},
    {VORN_CODESIGN_BINARY, "vorn-codesign", "usage: vorn-codesign sign --identifier ID", "unknown option "},
#endif
};

// In English whatever the test's environment says, and without a display: with one, and no
// terminal to read standard error, vorn-share shows a usage error in its window.
vorn::test::Completed run(const Program& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv {"/usr/bin/env", "-u", "LANGUAGE",        "-u",       "LC_MESSAGES", "-u",
                                   "DISPLAY",      "-u", "WAYLAND_DISPLAY", "LC_ALL=C", program.path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return vorn::test::runProgram(argv);
}

TEST(Programs, HelpAndVersionGoToStandardOutputAndExitZero)
{
    for (const auto& program : kPrograms) {
        SCOPED_TRACE(program.name);
        for (const char* help : {"--help", "-h"}) {
            auto shown = run(program, {help});
            EXPECT_EQ(shown.status, 0);
            EXPECT_EQ(shown.out.rfind(program.usageStart, 0), 0u) << shown.out;
            EXPECT_EQ(shown.err, "");
        }
        auto version = run(program, {"--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out.substr(0, version.out.find('\n')), program.name + " " VORN_EXPECTED_VERSION);
        EXPECT_EQ(version.err, "");
    }
}

TEST(Programs, AUsageErrorIsNamedWithAPointerToHelpAndExitsTwo)
{
    struct Case {
        std::vector<std::string> arguments;
        bool unknown;  // the message is the program's words for an unknown option, then this
        std::string message;
    };
    const Case cases[] = {
        {{"--bogus"}, true, "--bogus"},
        // A long option's abbreviation is no option.
        {{"--vers"}, true, "--vers"},
        {{"--help=yes"}, false, "option --help takes no value"},
        {{"--version=1"}, false, "option --version takes no value"},
    };
    for (const auto& program : kPrograms) {
        for (const auto& each : cases) {
            SCOPED_TRACE(program.name + " " + ::testing::PrintToString(each.arguments));
            auto refused = run(program, each.arguments);
            const std::string message = (each.unknown ? program.unknownOption : "") + each.message;
            EXPECT_EQ(refused.status, 2);
            EXPECT_EQ(refused.out, "");
            EXPECT_EQ(refused.err, program.name + ": " + message + "\nTry '" + program.name + " --help' for more information.\n");
        }
    }
}

}  // namespace
}  // namespace vorn
