// vorn-codesign as a build or an administrator runs it: exit statuses and what it prints.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/codesign/HostRequirement.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/posix/Io.h"
#include "tests/codesign/ByteFiles.h"
#include "tests/codesign/TestPki.h"
#include "tests/support/Facility.h"
#include "tests/support/TemporaryFolder.h"

namespace vorn {
namespace {

using test::readBytes;
using test::TemporaryFolder;
using test::TestCredential;
using test::TestPki;
using test::writeBytes;

// The status stays -1 when the tool did not exit by itself, for example when a signal killed it,
// so it cannot be mistaken for an exit code.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string, so a missing output file looks like no
// output.
std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// In a forked child: becomes vorn-codesign with these arguments.
[[noreturn]] void execTool(const std::vector<std::string>& arguments)
{
    // execv wants pointers to non-const char but does not write through them. They point into the
    // caller's strings, which live until the process image is replaced.
    std::vector<char*> argv {const_cast<char*>(VORN_CODESIGN_BINARY)};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
    // from the test process, and 127 differs from the 0, 1 and 2 that the tests expect.
    _exit(127);
}

// The certificates are made once for the suite, because the tests only read them, while each test
// gets a new directory_ for the programs it signs. Tests that need a different leaf issue it under
// another name, so leaf_ stays as it is.
class VornCodesignTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        pkiDirectory_ = new TemporaryFolder();
        pki_ = new TestPki(pkiDirectory_->path());
        // The leaf carries the host's team identifier as its only OU, so a program signed with it
        // and with the host's identifier meets the default requirement of check.
        leaf_ = new TestCredential(pki_->issueLeaf("host", {.organizationalUnits = {hostTeamIdentifier()}}));
    }
    static void TearDownTestSuite()
    {
        // Released in reverse order of creation, with the directory holding the PEM files last.
        delete leaf_;
        delete pki_;
        delete pkiDirectory_;
    }

    // Runs the tool to its end and collects its output. Files take the output instead of pipes, so
    // a long message cannot block the tool while the parent waits. Each call truncates the files
    // of the previous one.
    ToolRun tool(const std::vector<std::string>& arguments) const
    {
        const auto outPath = directory_ / "stdout";
        const auto errPath = directory_ / "stderr";
        const pid_t child = fork();
        if (child == 0) {
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(err, 2);
            execTool(arguments);
        }
        int status = 0;
        // The output is read only after the child has ended, so it is complete.
        waitpid(child, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(outPath), slurp(errPath)};
    }

    std::string program(const std::string& name = "program") const
    {
        const auto copy = directory_ / name;
        // copy_file throws if the target exists, so a test can use each name only once, the
        // default one included.
        std::filesystem::copy_file(VORN_TEST_PROGRAM, copy);
        return copy.string();
    }

    // The chain argument carries the intermediate, without which a verifier that knows only the
    // root could not link the leaf to it. FILE comes last, after the options.
    std::vector<std::string> signArguments(const std::string& file, const std::string& identifier) const
    {
        return {
            "sign",    "--identifier",         identifier, "--key", leaf_->key.string(), "--cert", leaf_->certificate.string(),
            "--chain", pki_->chain().string(), file};
    }

    std::string root() const { return pki_->root().certificate.string(); }

    TemporaryFolder directory_;
    static inline TemporaryFolder* pkiDirectory_ = nullptr;
    static inline TestPki* pki_ = nullptr;
    static inline TestCredential* leaf_ = nullptr;
};

// Takes one signed file through the four commands. The later ones depend on the signature made
// first, hence the ASSERT on signing.
TEST_F(VornCodesignTest, SignVerifyDisplayAndCheckTheHostsProgram)
{
    const std::string file = program();
    const ToolRun sign = tool(signArguments(file, hostSigningIdentifier()));
    ASSERT_EQ(sign.status, 0) << sign.err;

    const ToolRun verify = tool({"verify", "--anchor", root(), file});
    EXPECT_EQ(verify.status, 0) << verify.err;
    // The whole output is compared, so a change in wording or line order fails here. The leaf's
    // name is printed in reverse: issueLeaf adds O, OU and CN, and the tool shows CN, OU and O.
    EXPECT_EQ(verify.out,
              file + ": valid signature\nidentifier: " + hostSigningIdentifier() + "\nteam: " + hostTeamIdentifier()
                  + "\nleaf: CN=Vorn Test Signer,OU=" + hostTeamIdentifier() + ",O=Vorn Test\nanchored: yes\n");

    const ToolRun display = tool({"display", file});
    EXPECT_EQ(display.status, 0) << display.err;
    // The code size expected is that of the unsigned original, not of the signed file, so the
    // signature's own bytes do not count as code.
    for (const std::string& line : {"identifier: " + hostSigningIdentifier() + "\n", "team: " + hostTeamIdentifier() + "\n",
                                    std::string("certificate: CN=Vorn Test Root Intermediate,O=Vorn Test\n"),
                                    "code size: " + std::to_string(std::filesystem::file_size(VORN_TEST_PROGRAM)) + " bytes\n",
                                    std::string("digest: sha256 "), std::string("signature: intact (chain not checked)\n")})
        EXPECT_NE(display.out.find(line), std::string::npos) << line << " in\n" << display.out;

    // By default the requirement is the helper's own, made from the build settings.
    const ToolRun check = tool({"check", "--anchor", root(), file});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, file + ": meets " + hostRequirementText() + "\n");
}

// Covers exit status 1, for code that was examined and did not pass, as opposed to status 2 for a
// command that could not be carried out.
TEST_F(VornCodesignTest, CheckSaysWhyCodeFailsTheRequirement)
{
    const std::string other = program("other");
    // This program is signed properly with the usual leaf and differs from the host's only in its
    // identifier, so the first case can fail for that reason alone.
    ASSERT_EQ(tool(signArguments(other, "ai.quintrel.Other")).status, 0);
    const std::string unsignedFile = program("unsigned");
    const struct {
        std::vector<std::string> arguments;
        std::string why;
    } cases[] = {
        {{"check", "--anchor", root(), other}, "identifier: the code is \"ai.quintrel.Other\""},
        {{"check", "--anchor", root(), "--requirement", "certificate leaf[subject.OU] = \"ELSEWHERE1\"", other},
         "certificate leaf[subject.OU]"},
        {{"check", "--anchor", root(), unsignedFile}, "not signed: no signature"},
        {{"verify", "--anchor", root(), unsignedFile}, unsignedFile + ": not signed: no signature\n"},
        {{"display", unsignedFile}, "not signed: no signature"},
    };
    for (const auto& c : cases) {
        const ToolRun run = tool(c.arguments);
        EXPECT_EQ(run.status, 1) << c.why;
        EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
    }
    // The requirement is parsed, not matched as text: another spelling means the same.
    const ToolRun spelledOut = tool(
        {"check", "--anchor", root(), "--requirement", "identifier\n\"ai.quintrel.\\Other\"\tand anchor configured", other});
    // The newline, the tab and the backslash before the O leave the meaning unchanged, so the
    // identifier is still ai.quintrel.Other. The anchor part is met by the root given with
    // --anchor.
    EXPECT_EQ(spelledOut.status, 0) << spelledOut.err;
}

TEST_F(VornCodesignTest, BadArgumentsAndUnreadableKeysExitTwoWithoutShowingTheKey)
{
    const std::string file = program();
    const auto garbageKey = directory_ / "garbage.key";
    // A recognisable text in place of a key: the loop below searches the tool's output for it, to
    // catch an error message that quotes the file's contents.
    writeBytes(garbageKey, {'S', 'E', 'C', 'R', 'E', 'T', '-', 'K', 'E', 'Y', '\n'});
    // Two ways for a good key to be refused: this one is paired with another leaf's certificate,
    // while the server leaf matches its own certificate but is limited to server authentication.
    const auto otherLeaf = pki_->issueLeaf("other");
    const auto serverLeaf = pki_->issueLeaf("server", {.usage = test::TestKeyUsage::serverAuth});
    const std::string key = leaf_->key.string();
    const std::string cert = leaf_->certificate.string();
    // Each row breaks one thing in an otherwise usable command, so the message can be tied to that
    // fault. Parse errors count bytes from zero: "anchor configured " takes 18 bytes, so the
    // unsupported "or" is reported at byte 18, and an empty requirement fails at byte 0.
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{}, "no command given"},
        {{"frobnicate", file}, "unknown command 'frobnicate'"},
        {{"sign", "--key", key, "--cert", cert, file}, "sign needs --identifier"},
        {{"sign", "--identifier", "a b", "--key", key, "--cert", cert, file}, "identifier must be"},
        {{"sign", "--identifier", "x", "--key", key, "--cert", cert}, "no FILE given"},
        {{"sign", "--identifier", "x", "--key", key, "--cert", cert, file, file}, "exactly one FILE"},
        {{"sign", "--identifier", "x", "--identifier", "y", "--key", key, "--cert", cert, file}, "given twice"},
        {{"sign", "--identifier", "x", "--key", key, "--cert", cert, "--force", file}, "unknown option --force"},
        {{"sign", "--identifier", "x", "--key", (directory_ / "none.key").string(), "--cert", cert, file}, "cannot read"},
        {{"sign", "--identifier", "x", "--key", garbageKey.string(), "--cert", cert, file}, "cannot load the private key"},
        {{"sign", "--identifier", "x", "--key", otherLeaf.key.string(), "--cert", cert, file},
         "does not belong to the certificate"},
        {{"sign", "--identifier", "x", "--key", serverLeaf.key.string(), "--cert", serverLeaf.certificate.string(), file},
         "may not sign code"},
        {{"sign", "--identifier", "x", "--key", key, "--cert", key, file}, "cannot load a certificate"},
        {{"sign", "--identifier", "x", "--key", key, "--cert", cert, "--chain", garbageKey.string(), file},
         "cannot load the certificates"},
        {{"verify", file}, "verify needs --anchor"},
        {{"verify", "--anchor", garbageKey.string(), file}, "cannot load the anchor certificate"},
        {{"verify", "--anchor", (directory_ / "none.pem").string(), file}, "cannot load the anchor certificate"},
        {{"check", "--anchor", root(), "--requirement", "anchor configured or identifier \"x\"", file},
         "does not parse at byte 18"},
        {{"check", "--anchor", root(), "--requirement", "", file}, "does not parse at byte 0"},
        {{"display", "--anchor", root(), file}, "unknown option --anchor"},
    };
    // Taken before the cases run and compared once after them, so a single failing command that
    // wrote to the file would show.
    const auto original = readBytes(file);
    for (const auto& c : cases) {
        const ToolRun run = tool(c.arguments);
        EXPECT_EQ(run.status, 2) << c.message << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("SECRET-KEY"), std::string::npos);
        EXPECT_EQ(run.out.find("SECRET-KEY"), std::string::npos);
        // One case passes the real key file as the certificate. Its PEM header contains these
        // words, so finding them would mean the tool had echoed the key.
        EXPECT_EQ(run.err.find("PRIVATE KEY"), std::string::npos);
    }
    EXPECT_EQ(readBytes(file), original) << "no failed command touched the file";
}

TEST_F(VornCodesignTest, CheckWithoutAnchorUsesTheConfiguredAnchor)
{
    // The configured anchor of a test build is not installed, so check must fail closed.
    VORN_NEEDS("no-installed-anchor", !std::filesystem::exists(hostAnchorCertificatePath()),
               "no anchor installed at " + hostAnchorCertificatePath().string());
    const std::string file = program();
    // Signed to meet the default requirement, so the missing anchor is what is left to make check
    // fail.
    ASSERT_EQ(tool(signArguments(file, hostSigningIdentifier())).status, 0);
    const ToolRun run = tool({"check", file});
    // Status 2 rather than 1: without an anchor there is no verdict on the code. The message must
    // name the path so that an administrator knows which file is absent.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(hostAnchorCertificatePath().string()), std::string::npos) << run.err;
}

// 255 bytes is the usual limit for one file name on Linux. A signer that named its temporary copy
// by adding a suffix to the full name would go over it and fail.
TEST_F(VornCodesignTest, SignsAFileWhoseNameIsAsLongAsTheFileSystemAllows)
{
    const std::string file = program(std::string(255, 'p'));
    const ToolRun sign = tool(signArguments(file, hostSigningIdentifier()));
    ASSERT_EQ(sign.status, 0) << sign.err;
    EXPECT_EQ(tool({"verify", "--anchor", root(), file}).status, 0);
}

// Directory order is unspecified, so the names are sorted to make two listings comparable. Hidden
// files are listed too, so a leftover with a leading dot is noticed.
std::vector<std::string> namesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// How many bytes the process has written so far (wchar of /proc/PID/io); nullopt once it is gone.
std::optional<std::uint64_t> bytesWrittenBy(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    std::uint64_t value = 0;
    // The file holds pairs such as "wchar: 1234", and reading by whitespace keeps the colon in the
    // key. The counter covers bytes passed to write calls, whether or not they have reached the
    // disk.
    while (io >> key >> value) {
        if (key == "wchar:")
            return value;
    }
    return std::nullopt;
}

// Stops the signer once it has written `written` bytes of its copy: every read it makes of the
// source wakes this (inotify), and /proc says how far the copy has got. False when it ended or
// the deadline passed first.
bool stopOnceWritten(pid_t child, const std::filesystem::path& source, std::uint64_t written)
{
    // Non-blocking, so that the loop emptying the queue ends when no event is left instead of
    // hanging. The watch exists before the first count is taken, so a read made after that count
    // still wakes the wait.
    const FileDescriptor watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!watch || ::inotify_add_watch(watch.get(), source.c_str(), IN_ACCESS) < 0)
        return false;
    // One deadline for the whole wait: events arriving steadily do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        const auto sofar = bytesWrittenBy(child);
        if (!sofar)
            return false;
        if (*sofar >= written)
            break;
        if (!waitReadable(watch.get(), deadline))
            return false;
        char events[4096];
        // The events' contents do not matter, only that they came. Left unread, they would keep
        // the descriptor readable and turn the wait into a busy loop.
        while (::read(watch.get(), events, sizeof events) > 0) { }
    }
    ::kill(child, SIGSTOP);
    siginfo_t stopped {};
    // SIGSTOP takes effect asynchronously, so this waits until the child is really stopped.
    // WNOWAIT leaves its state unconsumed, and the caller still has to reap the child.
    return ::waitid(P_PID, static_cast<id_t>(child), &stopped, WSTOPPED | WNOWAIT) == 0 && stopped.si_code == CLD_STOPPED;
}

TEST_F(VornCodesignTest, AnInterruptedSigningLeavesTheFileAndNothingElse)
{
    // A program with a large tail, so that the copy is still being written when the signal comes.
    const auto folder = directory_ / "signing";
    // A folder of its own, holding only the file to be signed, so that any temporary file the
    // signer leaves behind changes the listing.
    std::filesystem::create_directory(folder);
    const auto file = folder / "large";
    std::filesystem::copy_file(VORN_TEST_PROGRAM, file);
    // Two shifted left by 30 is 2 GiB. Growing the file this way typically leaves a hole, so
    // making it is quick, though the signer still has to read its full length.
    std::filesystem::resize_file(file, std::uintmax_t {2} << 30);
    const std::vector<std::string> before = namesIn(folder);

    // The second signal reuses the same file, so it also depends on the first interruption having
    // left it usable.
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        std::vector<std::string> arguments = signArguments(file.string(), hostSigningIdentifier());
        const pid_t child = fork();
        if (child == 0) {
            // The test forks by itself because tool() would wait for the end, and the signal has
            // to be sent while the signer is running.
            execTool(arguments);
        }
        // Stopped with 16 MiB of the 2 GiB copy written, the signal pending when it goes on: it
        // comes mid-write, however fast the disk.
        constexpr std::uint64_t kMiB = 1 << 20;
        const bool stopped = stopOnceWritten(child, file, 16 * kMiB);
        // Read while the child is stopped, so the count cannot move between this line and the
        // signal. If the child has already gone, zero is used and the check on stopped reports the
        // failure.
        const std::uint64_t written = bytesWrittenBy(child).value_or(0);
        // Sent before SIGCONT so that it is already pending when the child resumes. In the other
        // order the signer could write on for a while first.
        kill(child, signal);
        kill(child, SIGCONT);
        int status = 0;
        // Reaped before the assertions, since a failing ASSERT leaves the test at once and would
        // otherwise leave the child behind.
        waitpid(child, &status, 0);
        ASSERT_TRUE(stopped) << "the signer was not seen writing its copy";
        ASSERT_LT(written, std::uint64_t {2} << 30) << "the copy was complete before the signal";
        // The signer must die from the signal itself. Cleaning up and then exiting with a status
        // would fail here, because a calling shell or build could not tell that it was
        // interrupted.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the signer finished before it was interrupted";
        EXPECT_EQ(WTERMSIG(status), signal);
        // The same names as before means no partial copy remains, and the unchanged size below
        // shows the original was neither truncated nor extended by a signature.
        EXPECT_EQ(namesIn(folder), before);
        EXPECT_EQ(std::filesystem::file_size(file), std::uintmax_t {2} << 30);
    }
}

}  // namespace
}  // namespace vorn
