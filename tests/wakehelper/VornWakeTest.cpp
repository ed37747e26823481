// vorn-wake against the real helper: its output and its exit status for each outcome.

#include "tests/codesign/ByteFiles.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/wakehelper/Processes.h"
#include "tests/wakehelper/SignedCallers.h"

#include "platform/posix/FileDescriptor.h"
#include "platform/posix/Io.h"
#include "wakehelper/WireFormat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <thread>
#include <utility>

#include <sys/socket.h>
#include <sys/un.h>

namespace vorn::test {
namespace {

// `argv` run with its texts in `language`, or in English (the ids) for "".
std::vector<std::string> inLanguage(const std::string& language, const std::vector<std::string>& argv)
{
    std::vector<std::string> command {"/usr/bin/env", "-u", "LC_ALL", "-u", "LANG", "-u", "LC_MESSAGES", "-u", "LANGUAGE"};
    if (!language.empty())
        command.push_back("LANGUAGE=" + language);
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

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
    // A time out of range is said in vorn-wake's words, with the range it must lie in.
    Completed refused = run(callers.hostVornWake, {"schedule", "+30s"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "vorn-wake: refused: the wake time must lie 60 s to 48 h ahead\n");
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

// A stand-in for the helper at a socket path: bound but not listening (connections are
// refused), or listening and, for one connection, closing it at once, answering with a frame
// that is no greeting, or greeting and refusing the first call as out of range.
class FakeHelper {
public:
    enum class Behaviour { refuses, closes, answersNonsense, refusesTheTime };

    FakeHelper(const std::filesystem::path& path, Behaviour behaviour)
        : socket_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        if (behaviour == Behaviour::refuses)
            return;
        EXPECT_EQ(::listen(socket_.get(), 1), 0);
        server_ = std::thread([this, behaviour] { serveOne(behaviour); });
    }
    ~FakeHelper()
    {
        if (server_.joinable())
            server_.join();
    }

private:
    void serveOne(Behaviour behaviour) const
    {
        // A client that never comes must not hold the test.
        if (!waitReadable(socket_.get(), std::chrono::steady_clock::now() + std::chrono::seconds(10)))
            return;
        FileDescriptor connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        const std::string challenge(kChallengeHexDigits, 'a');
        if (behaviour == Behaviour::answersNonsense)
            writeFrame(connection.get(), R"({"challenge":")" + challenge + R"(","time":null})");
        if (behaviour != Behaviour::refusesTheTime)
            return;
        std::string call;
        writeFrame(connection.get(), encodeGreeting(challenge));
        if (readFrame(connection.get(), call) == FrameRead::message)
            writeFrame(connection.get(), encodeReply(ScheduleWakeReply {false, kWakeTimeOutOfRange}, challenge));
    }

    FileDescriptor socket_;
    std::thread server_;
};

// A time out of range and each way the client can fail are told in vorn-wake's own words, in
// English and in German.
TEST_F(VornWake, WordsEachFailureOfTheClientItself)
{
    using enum FakeHelper::Behaviour;
    const std::vector<std::string> status {"status"};
    const struct {
        const char* name;
        std::optional<FakeHelper::Behaviour> helper;
        std::vector<std::string> call;
        int exitStatus;
        const char* english;
        const char* german;
    } cases[] = {
        {"out of range",
         refusesTheTime,
         {"schedule", "+30s"},
         1,
         "vorn-wake: refused: the wake time must lie 60 s to 48 h ahead\n",
         "vorn-wake: abgelehnt: die Aufweckzeit muss 60 s bis 48 h in der Zukunft liegen\n"},
        {"no socket", std::nullopt, status, 3, "vorn-wake: no helper at @ (no such socket)\n",
         "vorn-wake: kein Helfer unter @ (kein solcher Socket)\n"},
        {"refused", refuses, status, 3, "vorn-wake: no helper at @ (connection refused)\n",
         "vorn-wake: kein Helfer unter @ (Verbindung abgelehnt)\n"},
        {"closed", closes, status, 3,
         "vorn-wake: no answer from the helper at @: the helper closed the connection; it answers only programs signed as "
         "the host application\n",
         "vorn-wake: keine Antwort vom Helfer unter @: der Helfer hat die Verbindung geschlossen; er antwortet nur "
         "Programmen, die als Host-Anwendung signiert sind\n"},
        {"no greeting", answersNonsense, status, 3,
         "vorn-wake: no answer from the helper at @: the helper's reply is not one to this call; it answers only programs "
         "signed as the host application\n",
         "vorn-wake: keine Antwort vom Helfer unter @: die Antwort des Helfers passt nicht zu diesem Aufruf; er antwortet "
         "nur Programmen, die als Host-Anwendung signiert sind\n"},
    };
    const std::string path = (directory / "fake.sock").string();
    auto withPath = [&path](std::string text) {
        if (auto at = text.find('@'); at != std::string::npos)
            text.replace(at, 1, path);
        return text;
    };
    for (const auto& c : cases) {
        for (const std::string language : {"", "de"}) {
            SCOPED_TRACE(std::string(c.name) + " " + language);
            std::filesystem::remove(path);
            std::optional<FakeHelper> fake;
            if (c.helper)
                fake.emplace(path, *c.helper);
            std::vector<std::string> argv {VORN_WAKE_BINARY, "--socket", path};
            argv.insert(argv.end(), c.call.begin(), c.call.end());
            Completed run = runProgram(inLanguage(language, argv));
            EXPECT_EQ(run.status, c.exitStatus);
            EXPECT_EQ(run.err, withPath(language.empty() ? c.english : c.german));
            EXPECT_EQ(run.out, "");
        }
    }
    const std::string tooLong(200, 'x');
    Completed longPath = runProgram(inLanguage("de", {VORN_WAKE_BINARY, "--socket", tooLong, "status"}));
    EXPECT_EQ(longPath.err, "vorn-wake: kein Helfer unter " + tooLong + " (der Socket-Pfad ist leer oder zu lang)\n");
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
