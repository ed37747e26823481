/*
 * Probes from inside a confined process what confine() leaves open: files, folders, TCP ports,
 * Unix sockets, signals and threads. The fixture makes a folder with two files and a request that
 * names one of them; a test adjusts that request, opens the listeners it needs in the parent, and
 * runs its probes in a forked child. The child reports differences as text, so an empty string
 * means the case passed. Sockets and files must exist before the fork, because the confined child
 * could not make them itself.
 */
#include "platform/confine/Confinement.h"
#include "tests/confine/ConfinedChild.h"
#include "tests/support/Facility.h"

#include "platform/confine/LandlockAbi.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Reads one byte as well as opening, so a folder, which opens but cannot be read this way, counts
// as unreadable. An empty file counts as readable, since read returns 0 at its end.
bool canRead(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char byte;
    bool ok = ::read(fd, &byte, 1) >= 0;
    ::close(fd);
    return ok;
}

// Opening the folder is the whole test; no entry is read, so an empty folder is listable too.
bool canList(const std::string& path)
{
    DIR* dir = ::opendir(path.c_str());
    if (dir)
        ::closedir(dir);
    return dir != nullptr;
}

// O_EXCL makes an existing path a failure, so true means that this call made the file. The file is
// left in place, which lets the parent look for it afterwards.
bool canCreate(const std::string& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// A TCP listener on an ephemeral loopback port, made before the child is confined.
class Listener {
public:
    // The port stays 0 for bind, so the kernel picks a free one and getsockname reads it back.
    // Nothing ever accepts: the kernel completes connections into the backlog, which is enough for
    // connect to succeed.
    Listener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Returns 0 when connected, otherwise the errno of connect. That tells a refusal by the
// confinement (EACCES) from a port where nobody listens (ECONNREFUSED).
int connectTo(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Taken before close, which may change errno.
    int error = rc == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

class ConfinementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VORN_NEEDS("landlock", landlockAbi() > 0, availableConfinement());
        // mkdtemp replaces the X's in place, so the template has to be a writable array.
        char folderTemplate[] = "/tmp/vorn-confine-request-XXXXXX";
        folder_ = ::mkdtemp(folderTemplate);
        allowed_ = folder_ + "/chosen.pdf";
        sibling_ = folder_ + "/other.txt";
        // Each temporary stream is closed at the end of its statement, so the text is on file
        // before any child is forked.
        std::ofstream(allowed_) << "chosen";
        std::ofstream(sibling_) << "not chosen";
        request_.readOnlyFiles = {allowed_};
    }
    // Runs even when SetUp ended early; folder_ is then still empty and there is nothing to
    // remove. The error code overload keeps a failed removal from throwing.
    void TearDown() override
    {
        std::error_code ignored;
        if (!folder_.empty())
            fs::remove_all(folder_, ignored);
    }

    std::string folder_, allowed_, sibling_;
    ConfinementRequest request_;
};

// The tables pair allowed paths with refused neighbours. /etc/passwd is normally readable by
// everyone, so its refusal shows the confinement at work, while openssl.cnf shows that parts of
// /etc stay open. The chosen file is readable although its own folder cannot be listed.
TEST_F(ConfinementTest, ReadsTheNamedFileAndTheSystemButNothingElse)
{
    const char* home = std::getenv("HOME");
    std::string homeDir = home && *home ? home : "/root";
    struct Case {
        std::string path;
        bool readable;
    } files[] = {
        {allowed_, true},
        {sibling_, false},
        {"/etc/shadow", false},
        {"/etc/passwd", false},
        {"/etc/ssl/openssl.cnf", true},
        {"/usr/share/mime/globs2", true},
        {"/proc/self/status", true},
        {"/proc/self/exe", true},
        {"/dev/urandom", true},
    };
    struct Folder {
        std::string path;
        bool listable;
    } folders[] = {
        {folder_, false}, {homeDir, false}, {"/tmp", false}, {"/etc", false}, {"/usr/lib", true},
    };
    std::string findings = inConfinedChild(request_, [&](const ConfinementResult& result, Findings& found) {
        // The request sets no maxAbi here, so the confinement must use everything the kernel
        // offers.
        found.expect(result.abi == landlockAbi(), "ABI " + std::to_string(result.abi));
        found.expect(result.filesConfined && result.noNewPrivileges, "not confined: " + result.description);
        for (const Case& c : files)
            found.expect(canRead(c.path) == c.readable, c.path + (c.readable ? " unreadable" : " readable"));
        for (const Folder& f : folders)
            found.expect(canList(f.path) == f.listable, f.path + (f.listable ? " unlistable" : " listable"));
    });
    EXPECT_EQ(findings, "");
}

// A share writes no file at all: nothing is writable but the character devices.
TEST_F(ConfinementTest, WritesNoFileAnywhere)
{
    std::string findings = inConfinedChild(request_, [&](const ConfinementResult&, Findings& found) {
        // The test's own user owns this folder and both files, so ordinary permissions would allow
        // each of these steps; a refusal comes from the confinement.
        found.expect(::mkdir((folder_ + "/sub").c_str(), 0700) != 0, "made a folder next to the chosen file");
        found.expect(!canCreate(folder_ + "/dropped"), "created next to the chosen file");
        found.expect(::open(allowed_.c_str(), O_WRONLY | O_CLOEXEC) < 0 && errno == EACCES, "opened the chosen file for writing");
        // truncate works on a path and needs no open descriptor, so the refused open above does
        // not cover it.
        found.expect(::truncate(allowed_.c_str(), 0) != 0, "truncated the chosen file");
        found.expect(::unlink(sibling_.c_str()) != 0, "removed a file next to the chosen one");
        found.expect(!canCreate("/tmp/vorn-confine-escape"), "created a file in /tmp");

        // The write is tried only if the open succeeded, and it has to go through as well.
        int null = ::open("/dev/null", O_WRONLY | O_TRUNC | O_CLOEXEC);
        found.expect(null >= 0 && ::write(null, "x", 1) == 1, "cannot write /dev/null");
        ::close(null);
    });
    EXPECT_EQ(findings, "");
    EXPECT_EQ(std::ifstream(allowed_).rdbuf() != nullptr, true);
    // Checked in the parent, which is not confined, so this shows the real state of the folder and
    // not what the child was allowed to see.
    EXPECT_TRUE(fs::exists(sibling_));
    EXPECT_FALSE(fs::exists("/tmp/vorn-confine-escape"));
}

TEST_F(ConfinementTest, ConnectsOnlyToTheAllowedPortsAndBindsNone)
{
    VORN_NEEDS("landlock-4", landlockAbi() >= 4, "Landlock ABI 4 for network rules: " + availableConfinement());
    // All three listen, so a connection to any of them would succeed without confinement. Leaving
    // only the third out of the request makes its EACCES the work of the port rule.
    Listener service, proxy, other;
    request_.tcpConnectPorts = {service.port(), proxy.port()};
    std::string findings = inConfinedChild(request_, [&](const ConfinementResult& result, Findings& found) {
        found.expect(result.networkConfined, "network not confined: " + result.description);
        found.expect(result.description.find(std::to_string(service.port())) != std::string::npos,
                     "description lacks the port: " + result.description);
        found.expect(connectTo(service.port()) == 0, "cannot connect to the service port");
        found.expect(connectTo(proxy.port()) == 0, "cannot connect to the proxy port");
        found.expect(connectTo(other.port()) == EACCES, "connected to another port");

        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left 0, which asks for any free one, so the bind cannot fail because a port
        // is taken or privileged.
        found.expect(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EACCES,
                     "bound a TCP port");
        ::close(fd);
    });
    EXPECT_EQ(findings, "");
}

// Unix sockets reached by a path are outside what Landlock rules cover (the X server and the
// session bus are reached that way); abstract ones made outside the sandbox are refused.
TEST_F(ConfinementTest, AbstractSocketsAndSignalsStayInside)
{
    VORN_NEEDS("landlock-6", landlockAbi() >= 6, "Landlock ABI 6 for scopes: " + availableConfinement());
    std::string name = "vorn-confine-test-" + std::to_string(::getpid());
    int abstractListener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un abstractAddress {};
    abstractAddress.sun_family = AF_UNIX;
    // An abstract name starts with a zero byte, which the cleared struct already holds, so the
    // text goes in from index 1.
    std::memcpy(abstractAddress.sun_path + 1, name.data(), name.size());
    // The length must be exact, because every byte it covers belongs to an abstract name. With
    // process id 1234 the text has 22 characters, which gives 2 + 1 + 22 = 25 on Linux.
    socklen_t abstractLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(::bind(abstractListener, reinterpret_cast<sockaddr*>(&abstractAddress), abstractLength), 0);
    ::listen(abstractListener, 4);

    int pathListener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un pathAddress {};
    pathAddress.sun_family = AF_UNIX;
    std::string socketPath = folder_ + "/display.sock";
    // Copying one byte less than the array holds keeps the final zero of the cleared struct as
    // terminator.
    std::strncpy(pathAddress.sun_path, socketPath.c_str(), sizeof pathAddress.sun_path - 1);
    ASSERT_EQ(::bind(pathListener, reinterpret_cast<sockaddr*>(&pathAddress), sizeof pathAddress), 0);
    ::listen(pathListener, 4);

    // Read before the fork; in the child getpid() gives the child's own id.
    pid_t parent = ::getpid();
    std::string findings = inConfinedChild(request_, [&](const ConfinementResult& result, Findings& found) {
        found.expect(result.signalsScoped && result.abstractSocketsScoped, "not scoped: " + result.description);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        found.expect(::connect(fd, reinterpret_cast<sockaddr*>(&abstractAddress), abstractLength) != 0 && errno == EPERM,
                     "connected to an abstract socket outside");
        ::close(fd);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        found.expect(::connect(fd, reinterpret_cast<sockaddr*>(&pathAddress), sizeof pathAddress) == 0,
                     "cannot connect to a socket by path");
        ::close(fd);
        // Signal 0 delivers nothing and only checks permission. Both processes belong to the same
        // user, so without the scope the call would succeed.
        found.expect(::kill(parent, 0) != 0 && errno == EPERM, "may signal a process outside");
        found.expect(::kill(::getpid(), 0) == 0, "cannot signal itself");
    });
    ::close(abstractListener);
    ::close(pathListener);
    EXPECT_EQ(findings, "");
}

// The sheet connects to the X server after confinement, and libxcb tries the server's
// abstract socket first and gives up when it is refused; fonts come from /etc/fonts.
TEST_F(ConfinementTest, TheSheetKeepsAbstractSocketsAndGetsFonts)
{
    VORN_NEEDS("landlock-6", landlockAbi() >= 6, "Landlock ABI 6 for scopes: " + availableConfinement());
    std::string name = "vorn-confine-display-" + std::to_string(::getpid());
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ::listen(listener, 4);
    // The same listener serves both rounds. Without forGui the abstract socket and the fonts must
    // be refused, with it both must work; signals stay scoped and the other file stays closed
    // either way.
    for (bool forGui : {false, true}) {
        request_.forGui = forGui;
        std::string findings = inConfinedChild(request_, [&](const ConfinementResult& result, Findings& found) {
            found.expect(result.signalsScoped, "signals not scoped");
            found.expect(result.abstractSocketsScoped != forGui, result.description);
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            found.expect((::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) == forGui,
                         "abstract socket connect");
            ::close(fd);
            found.expect(canRead("/etc/fonts/fonts.conf") == forGui, "/etc/fonts/fonts.conf");
            found.expect(!canRead(sibling_), "other file");
        });
        EXPECT_EQ(findings, "") << (forGui ? "sheet" : "terminal");
    }
    ::close(listener);
}

// A thread started before the confinement (a toolkit's, say) must not stay a way out.
TEST_F(ConfinementTest, ConfinesThreadsStartedEarlier)
{
    // An empty body first shows that a plain confined child ends cleanly, so a failure further
    // down is due to the threads.
    std::string findings = inConfinedChild(request_, [](const ConfinementResult&, Findings&) {});
    ASSERT_EQ(findings, "");

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The threads are started after this fork, since a fork carries over only the thread that
    // calls it.
    pid_t child = ::fork();
    if (child == 0) {
        std::mutex mutex;
        std::condition_variable wake;
        bool confined = false;
        std::string report;
        std::thread earlier([&] {
            std::unique_lock lock(mutex);
            // The predicate covers a thread that gets here after notify_all: it sees the flag set
            // and does not wait.
            wake.wait(lock, [&] { return confined; });
            if (canRead(sibling_))
                report += "earlier thread reads the other file\n";
            if (!canRead(allowed_))
                report += "earlier thread cannot read the chosen file\n";
            if (::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1)
                report += "earlier thread lacks no-new-privileges\n";
        });
        // A thread that blocks every signal cannot be reached; the result must say so.
        sigset_t all, old;
        // A new thread inherits the signal mask of the one that starts it. So the mask is filled
        // just before deaf starts and restored right after, which leaves the calling thread with
        // its usual mask when confine() runs.
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &old);
        std::thread deaf([&] {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return confined; });
        });
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);

        ConfinementResult result = confine(request_);
        // Exactly one: deaf is out of reach, while earlier must have been confined along with the
        // caller. The count, the description and the failure text all have to show it.
        if (result.unconfinedThreads != 1)
            report += "unconfined threads: " + std::to_string(result.unconfinedThreads) + "\n";
        if (result.description.find("1 earlier thread(s) unconfined") == std::string::npos)
            report += "description hides the unreachable thread: " + result.description + "\n";
        if (result.failure.empty())
            report += "an unconfined thread is no failure\n";
        {
            // Setting the flag under the mutex keeps the wake-up from being lost between a
            // waiter's check and its sleep. It also orders the use of report: this thread has
            // finished its additions before earlier can make its own, and touches it again only
            // after the join.
            std::lock_guard lock(mutex);
            confined = true;
        }
        wake.notify_all();
        earlier.join();
        deaf.join();
        // Started after the confinement, so it has to inherit it from the thread that creates it.
        std::thread later([&] {
            if (canRead(sibling_))
                report += "later thread reads the other file\n";
        });
        later.join();
        ssize_t written = ::write(pipeFds[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 3);
    }
    ::close(pipeFds[1]);
    std::string report;
    char buffer[512];
    // Ends when read returns 0, which needs every write end closed: the parent's own just above,
    // and the child's when it exits.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(report, "");
}

// The kernel offers Landlock but refuses to put the ruleset in force (here a seccomp filter
// refuses the call, as a container's might): the result is a failure, never a process that
// passes for confined.
TEST_F(ConfinementTest, ARulesetTheKernelRefusesIsAFailure)
{
    // The first round refuses to make a ruleset at all; the second lets it be made and filled but
    // refuses to put it in force. Both must give the same outcome.
    for (long refused : {long(__NR_landlock_create_ruleset), long(__NR_landlock_restrict_self)}) {
        SCOPED_TRACE(refused);
        // Passed as beforeConfining, so the filter, which can never be taken off again, ends with
        // the child. Any other call number jumps 3 ahead to the final ALLOW. For the refused
        // number the third argument is loaded: in landlock_create_ruleset that is the flags, so a
        // version query jumps 1 ahead to ALLOW, while making a ruleset with flags 0 falls through
        // to EPERM.
        auto refuseCall = [refused] {
            // The kernel still answers which ABI it offers (flags LANDLOCK_CREATE_RULESET_VERSION).
            sock_filter filter[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(refused), 0, 3),
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, LANDLOCK_CREATE_RULESET_VERSION, 1, 0),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            // Without no-new-privileges an unprivileged process may not install a seccomp filter.
            sock_fprog program {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
            ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
        };
        std::string findings = inConfinedChild(
            request_,
            [](const ConfinementResult& result, Findings& found) {
                found.expect(!result.failure.empty(), "no failure reported: " + result.description);
                // The version query was answered, yet abi must be 0: it tells what is in force,
                // not what the kernel offers.
                found.expect(result.abi == 0 && !result.filesConfined, "claims to be confined");
            },
            refuseCall);
        EXPECT_EQ(findings, "");
    }
}

// On an older kernel the tool keeps working with what the kernel offers, and says so.
TEST_F(ConfinementTest, OlderAbiConfinesWhatItKnows)
{
    Listener other;
    // One row for each cap on the ABI, with the exact texts expected. A higher cap turns entries
    // of the missing list into entries of the description, until at 7 nothing is missing.
    struct Case {
        int maxAbi;
        bool filesConfined;
        bool networkConfined;
        const char* description;
        const char* missing;  // what the user is told is missing
    } cases[] = {
        {0, false, false, "none: ", "Landlock not used"},
        {1, true, false, "Landlock ABI 1: files read-only; network unconfined (needs ABI 4)",
         "Landlock ABI 1 lacks truncation rules (ABI 3), TCP connect rules (ABI 4), device ioctl rules (ABI 5), signal and "
         "abstract socket scoping (ABI 6)"},
        {3, true, false, "Landlock ABI 3: files read-only; network unconfined (needs ABI 4)",
         "Landlock ABI 3 lacks TCP connect rules (ABI 4), device ioctl rules (ABI 5), signal and abstract socket scoping (ABI "
         "6)"},
        {5, true, true, "Landlock ABI 5: files read-only, TCP connect to port 443",
         "Landlock ABI 5 lacks signal and abstract socket scoping (ABI 6)"},
        {7, true, true, "Landlock ABI 7: files read-only, TCP connect to port 443, abstract sockets and signals scoped", ""},
    };
    for (const Case& c : cases) {
        // A cap above the kernel's own ABI cannot be tried. On a kernel with ABI 4, for example,
        // the rows for 0, 1 and 3 run and those for 5 and 7 are passed over.
        if (c.maxAbi > landlockAbi())
            continue;
        request_.maxAbi = c.maxAbi;
        // The port is given twice on purpose: the description must still name 443 once.
        request_.tcpConnectPorts = {443, 443};
        std::string findings = inConfinedChild(request_, [&](const ConfinementResult& result, Findings& found) {
            // Without Landlock the text goes on after "none: ", so for cap 0 only the beginning is
            // compared.
            found.expect(result.description == c.description
                             || (c.maxAbi == 0 && result.description.rfind(c.description, 0) == 0),
                         "description: " + result.description);
            found.expect(result.missing == c.missing, "missing: " + result.missing);
            // Holds for cap 0 too: no-new-privileges does not depend on Landlock.
            found.expect(result.noNewPrivileges && ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1, "no-new-privileges not set");
            found.expect(canRead(sibling_) != c.filesConfined, "other file");
            found.expect(canRead(allowed_), "chosen file");
            // The listener is up, so without network rules the connection succeeds and gives 0;
            // EACCES appears only when the port rule is in force.
            found.expect((connectTo(other.port()) == EACCES) == c.networkConfined, "other port");
        });
        EXPECT_EQ(findings, "") << "ABI " << c.maxAbi;
    }
}

// Comparing rfind(prefix, 0) with 0 tests how the text begins. From ABI 6 on the whole text is
// fixed, and passing true drops the abstract sockets from it, in line with what a request with
// forGui gets.
TEST(AvailableConfinement, NamesTheKernelsAbi)
{
    int abi = landlockAbi();
    std::string text = availableConfinement();
    if (abi == 0) {
        EXPECT_EQ(text.rfind("none: ", 0), 0u) << text;
        return;
    }
    EXPECT_EQ(text.rfind("Landlock ABI " + std::to_string(abi) + " (files", 0), 0u) << text;
    if (abi >= 6) {
        EXPECT_EQ(text, "Landlock ABI " + std::to_string(abi) + " (files, TCP connect, abstract sockets and signals)");
        EXPECT_EQ(availableConfinement(true), "Landlock ABI " + std::to_string(abi) + " (files, TCP connect, signals)");
    }
}

}  // namespace
}  // namespace vorn
