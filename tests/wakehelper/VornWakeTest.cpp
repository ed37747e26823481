// vorn-wake against the real helper: its output and its exit status for each outcome.

#include "tests/codesign/ByteFiles.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/wakehelper/Processes.h"
#include "tests/wakehelper/SignedCallers.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

class VornWake : public ::testing::Test {
protected:
    Completed run(const std::filesystem::path& program, std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), {program.string(), "--socket", helper.socket().string()});
        return runProgram(arguments);
    }

    const SignedCallers& callers = SignedCallers::get();
    TemporaryFolder directory;
    RunningHelper helper {VORN_HELPER_BINARY, directory.path(), callers.anchor()};
};

TEST_F(VornWake, SchedulesReportsAndCancelsForTheHost)
{
    Completed scheduled = run(callers.hostVornWake, {"schedule", "+90m"});
    EXPECT_EQ(scheduled.status, 0) << scheduled.err;
    EXPECT_EQ(scheduled.out.rfind("wake scheduled for ", 0), 0u) << scheduled.out;
    EXPECT_NE(scheduled.out.find("(in 1 h 30 min)\n"), std::string::npos) << scheduled.out;

    Completed status = run(callers.hostVornWake, {"status"});
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.out, scheduled.out);

    Completed cancelled = run(callers.hostVornWake, {"cancel"});
    EXPECT_EQ(cancelled.status, 0);
    Completed none = run(callers.hostVornWake, {"status"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "no wake scheduled\n");
}

TEST_F(VornWake, PassesOnTheHelpersRefusal)
{
    Completed refused = run(callers.hostVornWake, {"schedule", "+30s"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "vorn-wake: refused: wake time out of range\n");
    EXPECT_EQ(refused.out, "");

    // A scheduler's code is passed on as the helper put it, and said in words beside it.
    std::filesystem::remove(helper.rtc());
    Completed noRtc = run(callers.hostVornWake, {"schedule", "+90m"});
    EXPECT_EQ(noRtc.status, 1);
    EXPECT_EQ(noRtc.err, "vorn-wake: refused: IOPMSchedulePowerEvent failed (-536870208): no RTC wake alarm\n");
}

TEST_F(VornWake, RefusesBadArgumentsBeforeCalling)
{
    for (const std::vector<std::string>& arguments : {std::vector<std::string> {},
                                                      {"schedule"},
                                                      {"schedule", "tomorrow"},
                                                      {"schedule", "+1h", "+2h"},
                                                      {"status", "now"},
                                                      {"reboot"},
                                                      {"--frob", "status"},
                                                      {"--socket"}}) {
        std::vector<std::string> argv {callers.hostVornWake.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Completed run = runProgram(argv);
        EXPECT_EQ(run.status, 2) << (arguments.empty() ? "(none)" : arguments.front());
        EXPECT_NE(run.err.find("\nTry 'vorn-wake --help' for more information.\n"), std::string::npos) << run.err;
    }
}

// Its own texts come from the catalog, German with LANGUAGE=de even in the plain C locale;
// the built one finds the catalogs built next to it.
TEST_F(VornWake, SpeaksTheUsersLanguage)
{
    auto german = [](std::vector<std::string> arguments) {
        std::vector<std::string> argv {"/usr/bin/env", "-u",          "LC_ALL",        "-u", "LANG", "-u",
                                       "LC_MESSAGES",  "LANGUAGE=de", VORN_WAKE_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runProgram(argv);
    };
    Completed help = german({"--help"});
    EXPECT_EQ(help.out.rfind("Aufruf: vorn-wake [--socket PFAD] schedule ZEIT\n", 0), 0u) << help.out;
    Completed badTime = german({"schedule", "tomorrow"});
    EXPECT_EQ(badTime.status, 2);
    EXPECT_EQ(badTime.err, "vorn-wake: keine Zeit: tomorrow\nMehr dazu mit »vorn-wake --help«.\n");
    Completed nobody = german({"--socket", (directory / "none.sock").string(), "status"});
    EXPECT_EQ(nobody.status, 3);
    EXPECT_EQ(nobody.err.rfind("vorn-wake: kein Helfer unter ", 0), 0u) << nobody.err;
}

TEST_F(VornWake, TellsNoHelperAndNoAnswerApart)
{
    Completed nobody = runProgram({callers.hostVornWake.string(), "--socket", (directory / "none.sock").string(), "status"});
    EXPECT_EQ(nobody.status, 3);
    EXPECT_EQ(nobody.err.rfind("vorn-wake: no helper at ", 0), 0u) << nobody.err;

    Completed unsignedCopy = run(callers.unsignedVornWake, {"schedule", "+90m"});
    EXPECT_EQ(unsignedCopy.status, 3);
    EXPECT_EQ(unsignedCopy.err.rfind("vorn-wake: no answer from the helper", 0), 0u) << unsignedCopy.err;
    EXPECT_EQ(unsignedCopy.out, "");
}

}  // namespace
}  // namespace vorn::test
