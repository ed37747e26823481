// The real helper on a socket of its own, called by copies of a test program signed in every
// way the helper must tell apart.

#include "tests/codesign/ByteFiles.h"
#include "tests/support/Facility.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/wakehelper/Processes.h"
#include "tests/wakehelper/SignedCallers.h"
#include "tests/wakehelper/TestFrames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include <link.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vorn::test {
namespace {

using Caller = std::unique_ptr<DrivenProcess>;

double now()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A wake time an hour or so ahead that prints the same in every notation: a quarter second.
double wakeTimeAhead(double seconds)
{
    return std::floor(now() + seconds) + 0.25;
}

std::string text(double time)
{
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.17g", time);
    return digits;
}

std::string padded(std::string text, std::size_t size)
{
    text.resize(size, ' ');
    return text;
}

// A library every caller maps anyway, so that preloading it changes no code.
std::filesystem::path systemLibrary()
{
    std::filesystem::path found;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("/libm.so") == std::string::npos)
                return 0;
            *static_cast<std::filesystem::path*>(data) = std::filesystem::canonical(name);
            return 1;
        },
        &found);
    return found;
}

class WakeHelperProcess : public ::testing::Test {
protected:
    Caller start(const std::filesystem::path& program) const
    {
        return std::make_unique<DrivenProcess>(std::vector<std::string> {program.string(), "--socket", helper.socket().string()});
    }
    // What the table holds of ours; the table is absent until the first change.
    bool tableHoldsAWake() const { return readFile(helper.table()).find("\"wake\"") != std::string::npos; }

    const SignedCallers& callers = SignedCallers::get();
    TemporaryFolder directory;
    RunningHelper helper {VORN_HELPER_BINARY, directory.path(), callers.anchor()};
};

TEST_F(WakeHelperProcess, AnswersTheHostOnAllThreeCalls)
{
    Caller host = start(callers.host);
    const double wake = wakeTimeAhead(3600);

    EXPECT_EQ(host->ask("status"), "none");
    EXPECT_EQ(host->ask("schedule-at " + text(wake)), "scheduled");
    EXPECT_EQ(host->ask("status"), "time " + text(wake));
    EXPECT_EQ(readFile(helper.rtc()), std::to_string(static_cast<long long>(std::floor(wake))) + "\n");
    EXPECT_EQ(host->ask("schedule 30"), "refused wake time out of range");
    EXPECT_EQ(host->ask("status"), "time " + text(wake));
    EXPECT_EQ(host->ask("cancel"), "cancelled");
    EXPECT_EQ(host->ask("status"), "none");
}

struct RefusedCaller {
    const char* name;
    std::filesystem::path SignedCallers::*program;
};

void PrintTo(const RefusedCaller& caller, std::ostream* out)
{
    *out << caller.name;
}

class RefusedCallers : public WakeHelperProcess, public ::testing::WithParamInterface<RefusedCaller> { };

TEST_P(RefusedCallers, GetNoAnswerAndChangeNothing)
{
    Caller refused = start(callers.*GetParam().program);
    EXPECT_EQ(refused->ask("schedule 3600"), "no answer");
    // A new connection is judged anew, with the same outcome.
    EXPECT_EQ(refused->ask("cancel"), "no answer");
    EXPECT_FALSE(tableHoldsAWake());

    ASSERT_TRUE(helper.isRunning());
    Caller host = start(callers.host);
    EXPECT_EQ(host->ask("status"), "none");
}

INSTANTIATE_TEST_SUITE_P(WakeHelperProcess, RefusedCallers,
                         ::testing::Values(RefusedCaller {"OtherIdentifier", &SignedCallers::otherIdentifier},
                                           RefusedCaller {"OtherTeam", &SignedCallers::otherTeam},
                                           RefusedCaller {"OtherRoot", &SignedCallers::foreignRoot},
                                           RefusedCaller {"Unsigned", &SignedCallers::unsigned_},
                                           RefusedCaller {"Tampered", &SignedCallers::tampered}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WakeHelperProcess, CodeFromOutsideTheSystemsFilesIsNotTheHostApplication)
{
    // No variable gives these away: only the memory map does.
    const auto library = directory / "libinjected.so";
    std::filesystem::copy_file(systemLibrary(), library);
    std::filesystem::permissions(library, std::filesystem::perms::all & ~std::filesystem::perms::others_exec);
    for (const std::string& preparation : {"load " + library.string(), std::string("map-code")}) {
        SCOPED_TRACE(preparation);
        Caller caller = start(callers.host);
        ASSERT_EQ(caller->ask(preparation), "done");
        EXPECT_EQ(caller->ask("schedule 3600"), "no answer");
    }
    EXPECT_FALSE(tableHoldsAWake());
}

TEST_F(WakeHelperProcess, CutsOffACallerThatExecutesAnotherProgram)
{
    Caller host = start(callers.host);
    ASSERT_EQ(host->ask("status"), "none");
    // The unsigned program inherits the admitted connection and goes on reading commands.
    ASSERT_EQ(host->ask("exec " + callers.unsigned_.string()).rfind("adopted", 0), 0u);
    EXPECT_EQ(host->ask("schedule 3600"), "no answer");
    EXPECT_FALSE(tableHoldsAWake());
}

TEST_F(WakeHelperProcess, AnswersOnlyTheAdmittedProcessNotAChildItHandsTheConnectionTo)
{
    Caller host = start(callers.host);
    ASSERT_EQ(host->ask("status"), "none");
    // The admitted process lives on, still running the admitted program, while its child
    // calls on the inherited connection.
    ASSERT_EQ(host->ask("fork-exec " + callers.unsigned_.string()).rfind("adopted", 0), 0u);
    EXPECT_EQ(host->ask("schedule 3600"), "no answer");
    EXPECT_FALSE(tableHoldsAWake());
}

TEST_F(WakeHelperProcess, ServesTwoCallersSideBySide)
{
    Caller first = start(callers.host);
    Caller second = start(callers.host);
    ASSERT_EQ(first->ask("status"), "none");

    // The first stops half way through a call; its service waits for the rest, the second's
    // does not wait for it.
    const std::string call = frame(challenged(R"({"call":"scheduled_wake"})"));
    ASSERT_EQ(first->ask("send " + hex(call.substr(0, 7))), "sent");
    const double wake = wakeTimeAhead(7200);
    EXPECT_EQ(second->ask("schedule-at " + text(wake)), "scheduled");
    EXPECT_EQ(second->ask("status"), "time " + text(wake));

    char expected[96];
    std::snprintf(expected, sizeof expected, "reply {\"time\":%.2f}", wake);
    EXPECT_EQ(first->ask("raw " + hex(call.substr(7))), expected);
}

TEST_F(WakeHelperProcess, FindsAWakeFromANewConnection)
{
    const double wake = wakeTimeAhead(5400);
    {
        Caller first = start(callers.host);
        ASSERT_EQ(first->ask("schedule-at " + text(wake)), "scheduled");
        ASSERT_EQ(first->finish(), 0);
    }
    Caller second = start(callers.host);
    EXPECT_EQ(second->ask("status"), "time " + text(wake));
}

TEST_F(WakeHelperProcess, ClosesOnlyTheConnectionThatSendsAMalformedFrame)
{
    struct Case {
        const char* name;
        std::string command;  // raw: wait for a reply; hang-up: shut writing first
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"length over 4 KiB", "raw", frame("", 4097)},
        {"body over 4 KiB", "raw", frame(padded(challenged(R"({"call":"cancel_wake"})"), 4097))},
        {"empty", "raw", frame("")},
        {"not JSON", "raw", frame("scheduled_wake please")},
        {"invalid UTF-8", "raw", frame(challenged("{\"call\":\"\xff\"}"))},
        {"not an object", "raw", frame(R"(["scheduled_wake"])")},
        {"unknown call", "raw", frame(challenged(R"({"call":"reboot"})"))},
        {"call name not a text", "raw", frame(challenged(R"({"call":7})"))},
        {"time not a number", "raw", frame(challenged(R"({"call":"schedule_wake_at","time":"tomorrow"})"))},
        {"time missing", "raw", frame(challenged(R"({"call":"schedule_wake_at"})"))},
        {"member too many", "raw", frame(challenged(R"({"call":"cancel_wake","all":true})"))},
        {"no challenge", "raw", frame(R"({"call":"cancel_wake"})")},
        {"a made-up challenge", "raw", frame(R"({"call":"cancel_wake","challenge":"00000000000000000000000000000000"})")},
        {"truncated body", "hang-up", frame(challenged(R"({"call":"cancel_wake"})")).substr(0, 12)},
        {"truncated header", "hang-up", std::string("\0\0", 2)},
    };
    Caller bystander = start(callers.host);
    ASSERT_EQ(bystander->ask("status"), "none");
    for (const Case& bad : cases) {
        SCOPED_TRACE(bad.name);
        Caller caller = start(callers.host);
        ASSERT_EQ(caller->ask("status"), "none");
        EXPECT_EQ(caller->ask(bad.command + " " + hex(bad.bytes)), "closed");
        EXPECT_EQ(bystander->ask("status"), "none");
    }
    EXPECT_TRUE(helper.isRunning());
}

TEST_F(WakeHelperProcess, AnswersAFrameOfExactly4KiB)
{
    const std::string call = challenged(R"({"call":"scheduled_wake"})");
    Caller host = start(callers.host);
    ASSERT_EQ(host->ask("status"), "none");
    EXPECT_EQ(host->ask("raw " + hex(frame(call + std::string(4096 - call.size(), ' ')))), R"(reply {"time":null})");
}

TEST_F(WakeHelperProcess, OneUsersConnectionsPastItsPlacesWaitForOne)
{
    Caller holder = start(callers.host);
    ASSERT_EQ(holder->ask("hold 32"), "held 32");
    // The late caller's call waits for a place rather than being turned away or served beside
    // the 32: no answer while they are held (well within the 10 s idle limit that would free
    // them), and the answer once they close.
    Caller late = start(callers.host);
    std::future<std::string> answer = std::async(std::launch::async, [&] { return late->ask("status"); });
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(2)), std::future_status::timeout)
        << "the 33rd connection was served while the 32 places were held";
    ASSERT_EQ(holder->ask("release"), "released");
    EXPECT_EQ(answer.get(), "none");
}

TEST_F(WakeHelperProcess, IdleConnectionsLoseTheirPlacesAndTheHostIsServed)
{
    // Admitted (they run the host's signed program) and silent: without the idle limit they
    // would keep every place for as long as they live.
    Caller idler = start(callers.host);
    ASSERT_EQ(idler->ask("idle 64"), "opened 64");
    Caller host = start(callers.host);
    EXPECT_EQ(host->ask("status"), "none");
    // A connection that sends only part of a call is idle too.
    const std::string call = frame(challenged(R"({"call":"scheduled_wake"})"));
    ASSERT_EQ(host->ask("send " + hex(call.substr(0, 9))), "sent");
    EXPECT_EQ(host->ask("drain"), "closed after 0 frames");
    EXPECT_TRUE(helper.isRunning());
}

TEST_F(WakeHelperProcess, ACallWrittenBeforeTheHostProgramRanIsNeverCarriedOut)
{
    // A program that is not admitted writes a call, then executes the host's signed program in
    // its place, hoping the helper looks at the program only afterwards.
    int greeted = 0;
    for (int attempt = 0; attempt < 30; ++attempt) {
        Caller racer = start(callers.unsigned_);
        const std::string raced = racer->ask("race " + callers.host.string());
        ASSERT_EQ(raced.rfind("adopted", 0), 0u) << raced;
        const std::string outcome = racer->ask("drain");
        // Greeted (admitted) or not, the helper closes without carrying out the call.
        EXPECT_TRUE(outcome == "closed after 0 frames" || outcome == "closed after 1 frames") << outcome;
        greeted += outcome == "closed after 1 frames";
    }
    EXPECT_FALSE(tableHoldsAWake());
    std::printf("admitted after the exec, and still refused: %d of 30\n", greeted);
}

struct InjectedCaller {
    const char* name;
    std::vector<std::string> launcher;
};

void PrintTo(const InjectedCaller& caller, std::ostream* out)
{
    *out << caller.name;
}

class InjectedCallers : public WakeHelperProcess, public ::testing::WithParamInterface<InjectedCaller> { };

TEST_P(InjectedCallers, AreNotTheHostApplication)
{
    std::vector<std::string> argv = GetParam().launcher;
    for (const std::string& word : {callers.host.string(), std::string("--socket"), helper.socket().string()})
        argv.push_back(word);
    DrivenProcess caller(argv);
    EXPECT_EQ(caller.ask("schedule 3600"), "no answer");
    EXPECT_FALSE(tableHoldsAWake());
    Caller host = start(callers.host);
    EXPECT_EQ(host->ask("status"), "none");
}

INSTANTIATE_TEST_SUITE_P(WakeHelperProcess, InjectedCallers,
                         ::testing::Values(
                             // A system library: only the variable tells.
                             // (A sanitized caller would otherwise stop because its runtime is not loaded first.)
                             InjectedCaller {"PreloadedSystemLibrary",
                                             {"/usr/bin/env", "ASAN_OPTIONS=verify_asan_link_order=0",
                                              "LD_PRELOAD=" + systemLibrary().string()}},
                             InjectedCaller {"LibraryPath", {"/usr/bin/env", "LD_LIBRARY_PATH=/tmp"}},
                             InjectedCaller {"Traced", {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WakeHelperProcess, CodeLoadedAfterAdmissionEndsTheConnection)
{
    const auto library = directory / "liblate.so";
    std::filesystem::copy_file(systemLibrary(), library);
    Caller host = start(callers.host);
    ASSERT_EQ(host->ask("status"), "none");
    // Loaded from a folder others than root may write, after the helper admitted the caller.
    ASSERT_EQ(host->ask("load " + library.string()), "done");
    EXPECT_EQ(host->ask("schedule 3600"), "no answer");
    EXPECT_FALSE(tableHoldsAWake());

    // A system library loaded late is as good as one loaded early.
    Caller other = start(callers.host);
    ASSERT_EQ(other->ask("status"), "none");
    ASSERT_EQ(other->ask("load " + systemLibrary().string()), "done");
    EXPECT_EQ(other->ask("status"), "none");
}

// A folder in /tmp that every user may enter and read, removed with everything in it.
class SharedFolder {
public:
    SharedFolder()
    {
        char name[] = "/tmp/vorn-shared-XXXXXX";
        if (!::mkdtemp(name))
            throw std::runtime_error("no folder in /tmp");
        path_ = name;
        std::filesystem::permissions(path_,
                                     std::filesystem::perms::owner_all | std::filesystem::perms::group_read
                                         | std::filesystem::perms::group_exec | std::filesystem::perms::others_read
                                         | std::filesystem::perms::others_exec);
    }
    ~SharedFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

TEST(WakeHelperNamespaces, ACallerInAUserNamespaceOfItsUsersMakingIsNotTheHostApplication)
{
    VORN_NEEDS("root", ::geteuid() == 0, "root, to run callers as another user");
    const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
    std::vector<std::string> probe = asNobody;
    probe.insert(probe.end(), {"/usr/bin/unshare", "--user", "/bin/true"});
    VORN_NEEDS("userns", runProgram(probe).status == 0, "a kernel that lets an ordinary user make a user namespace");

    const SignedCallers& callers = SignedCallers::get();
    SharedFolder folder;
    const auto host = folder.path() / "host";
    std::filesystem::copy_file(callers.host, host);
    std::filesystem::permissions(host,
                                 std::filesystem::perms::owner_all | std::filesystem::perms::group_read
                                     | std::filesystem::perms::group_exec | std::filesystem::perms::others_read
                                     | std::filesystem::perms::others_exec);
    RunningHelper helper {VORN_HELPER_BINARY, folder.path(), callers.anchor()};

    struct Case {
        const char* name;
        std::vector<std::string> launcher;
        std::string status;
    };
    std::vector<std::string> inNamespace = asNobody;
    // No uid map: inside, the caller runs as the overflow user, and its user owns the namespace.
    inNamespace.insert(inNamespace.end(), {"/usr/bin/unshare", "--user", "--"});
    for (const Case& each : {Case {"the same user, in the system's namespace", asNobody, "none"},
                             Case {"in a user namespace of its own", inNamespace, "no answer"}}) {
        SCOPED_TRACE(each.name);
        std::vector<std::string> argv = each.launcher;
        argv.insert(argv.end(), {host.string(), "--socket", helper.socket().string()});
        DrivenProcess caller(argv);
        EXPECT_EQ(caller.ask("status"), each.status);
    }
    EXPECT_TRUE(helper.isRunning());
}

TEST_F(WakeHelperProcess, ChecksAnExecutableAgainOnceItIsRewritten)
{
    const auto program = callers.signedCopy("rewritten-caller", hostIdentifier());
    {
        Caller before = start(program);
        ASSERT_EQ(before->ask("status"), "none");
        ASSERT_EQ(before->finish(), 0);
    }
    // Same file, same inode: only its size and times tell that its contents changed.
    writeBytes(program, readBytes(callers.otherIdentifier));
    Caller after = start(program);
    EXPECT_EQ(after->ask("status"), "no answer");
}

TEST(WakeHelperActivation, ServesOnTheSocketSystemdPasses)
{
    const std::filesystem::path launcher = "/usr/bin/systemd-socket-activate";
    VORN_NEEDS("systemd-socket-activate", std::filesystem::exists(launcher), launcher.string() + " (package systemd)");
    const SignedCallers& callers = SignedCallers::get();
    TemporaryFolder directory;
    RunningHelper helper(VORN_HELPER_BINARY, directory.path(), callers.anchor(), {launcher.string()});
    DrivenProcess host({callers.host.string(), "--socket", helper.socket().string()});
    // Unlike a socket unit with PassCredentials=yes, this launcher's socket does not ask for
    // its writers' credentials: a connection made before the helper has asked names no writer
    // and is not answered. Later ones are.
    std::string answer;
    for (int attempt = 0; attempt < 100 && answer != "none"; ++attempt) {
        answer = host.ask("status");
        if (answer != "none")
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(answer, "none");
    EXPECT_EQ(host.ask("schedule 3600"), "scheduled");
}

// Binds and listens at `path`, then closes without removing the file: a crashed helper's socket.
void leaveStaleSocket(const std::filesystem::path& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST(WakeHelperStart, ReplacesAStaleSocketButNoLiveHelperOrOtherFile)
{
    const SignedCallers& callers = SignedCallers::get();
    TemporaryFolder directory;
    const std::string helperBinary = VORN_HELPER_BINARY;
    auto startAt = [&](const std::filesystem::path& socket) {
        return runProgram({helperBinary, "--socket", socket.string(), "--table", (directory / "table.json").string(), "--rtc",
                           (directory / "rtc").string(), "--anchor", callers.anchor().string()});
    };

    const auto stale = directory / "helper.sock";
    leaveStaleSocket(stale);
    RunningHelper running(VORN_HELPER_BINARY, directory.path(), callers.anchor());
    DrivenProcess host({callers.host.string(), "--socket", running.socket().string()});
    EXPECT_EQ(host.ask("status"), "none");

    Completed second = startAt(running.socket());
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("already serving"), std::string::npos) << second.err;
    EXPECT_EQ(host.ask("status"), "none");

    const auto file = directory / "not-a-socket";
    std::ofstream(file) << "keep me";
    Completed onFile = startAt(file);
    EXPECT_EQ(onFile.status, 1);
    EXPECT_EQ(readFile(file), "keep me");
}

TEST(WakeHelperStart, RefusesToServeWithoutItsAnchor)
{
    TemporaryFolder directory;
    Completed run = runProgram({VORN_HELPER_BINARY, "--socket", (directory / "helper.sock").string(), "--table",
                                (directory / "table.json").string(), "--rtc", (directory / "rtc").string(), "--anchor",
                                (directory / "missing.pem").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("anchor"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(directory / "helper.sock"));
}

TEST(WakeHelperStart, RefusesUnknownArguments)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string> {"--frob"}, {"--socket"}, {"--table", "a", "--table", "b"}, {"extra"}}) {
        std::vector<std::string> argv {VORN_HELPER_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Completed run = runProgram(argv);
        EXPECT_EQ(run.status, 2) << arguments.front();
        EXPECT_NE(run.err.find("\nTry 'vorn-wake-helper --help' for more information.\n"), std::string::npos) << run.err;
    }
}

TEST(WakeHelperStart, PrintsItsBundleInformation)
{
    Completed run = runProgram({VORN_HELPER_BINARY, "--version"});
    EXPECT_EQ(run.status, 0);
    for (const char* line : {"bundle identifier: ai.quintrel.VornMac.WakeHelper\n", "bundle name: VornWakeHelper\n",
                             "executable name: VornWakeHelper\n", "development region: en\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace vorn::test
