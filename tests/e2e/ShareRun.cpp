#include "tests/e2e/ShareRun.h"

#include "platform/posix/FileDescriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vorn::test {

namespace {

std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::string, std::string> currentEnvironment()
{
    std::map<std::string, std::string> variables;
    for (char** each = environ; *each; ++each) {
        std::string entry = *each;
        auto equals = entry.find('=');
        if (equals != std::string::npos)
            variables[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    return variables;
}

// The parent's ends of the command's output when it is a terminal or a pipe, drained while
// the command runs so that it never blocks on a full buffer.
class OutputReader {
public:
    explicit OutputReader(ShareOutput output)
    {
        if (output == ShareOutput::files)
            return;
        termios raw {};
        ::cfmakeraw(&raw);
        // Raw, so that the bytes arrive as written: no "\r" added before each "\n".
        if (::openpty(&terminal_, &terminalChild_, nullptr, &raw, nullptr) != 0)
            throw std::runtime_error("cannot open a pseudo-terminal");
        if (output == ShareOutput::terminalAndPipe) {
            int ends[2];
            if (::pipe(ends) != 0)
                throw std::runtime_error("cannot make a pipe");
            pipe_ = ends[0];
            pipeChild_ = ends[1];
        }
        // The child gets them as its output only, under the numbers 1 and 2.
        for (int fd : {terminal_, terminalChild_, pipe_, pipeChild_})
            if (fd >= 0)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ~OutputReader()
    {
        for (int fd : {terminal_, terminalChild_, pipe_, pipeChild_})
            if (fd >= 0)
                ::close(fd);
    }
    OutputReader(const OutputReader&) = delete;
    OutputReader& operator=(const OutputReader&) = delete;

    // The terminal's width, as a terminal emulator sets it.
    void setColumns(unsigned short columns)
    {
        winsize size {};
        size.ws_row = 24;
        size.ws_col = columns;
        if (terminal_ >= 0 && ::ioctl(terminal_, TIOCSWINSZ, &size) != 0)
            throw std::runtime_error("cannot size the pseudo-terminal");
    }

    // In the child: the descriptors its output goes to, or -1 to keep the file.
    int childOutput() const { return terminalChild_; }
    int childError() const { return pipeChild_ >= 0 ? pipeChild_ : terminalChild_; }

    // In the parent, once the child has them.
    void closeChildEnds()
    {
        for (int* fd : {&terminalChild_, &pipeChild_}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    // Reads what is there, waiting up to `timeout` for something, or for `alsoReadable` (the
    // child's pidfd: its end) to become readable. poll() passes over the descriptors that are -1.
    void drain(std::chrono::milliseconds timeout, int alsoReadable = -1)
    {
        pollfd fds[3] = {{terminal_, POLLIN, 0}, {pipe_, POLLIN, 0}, {alsoReadable, POLLIN, 0}};
        if (::poll(fds, 3, static_cast<int>(timeout.count())) <= 0)
            return;
        readFrom(terminal_, fds[0].revents, out);
        readFrom(pipe_, fds[1].revents, err);
    }

    // After the child ended: whatever it left in the buffers.
    void drainRest()
    {
        if (terminal_ < 0)
            return;
        for (int round = 0; round < 50; ++round) {
            auto before = out.size() + err.size();
            drain(std::chrono::milliseconds(20));
            if (out.size() + err.size() == before)
                return;
        }
    }

    bool used() const { return terminal_ >= 0; }

    std::string out;
    std::string err;

private:
    static void readFrom(int fd, short events, std::string& into)
    {
        if (fd < 0 || !(events & (POLLIN | POLLHUP)))
            return;
        char buffer[4096];
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            into.append(buffer, static_cast<std::size_t>(got));
    }

    int terminal_ = -1;
    int terminalChild_ = -1;
    int pipe_ = -1;
    int pipeChild_ = -1;
};

}  // namespace

ShareRun runShare(const std::filesystem::path& directory, const ShareRunOptions& options)
{
    char scratchTemplate[] = "/tmp/vorn-e2e-run-XXXXXX";
    if (!::mkdtemp(scratchTemplate))
        throw std::runtime_error("cannot make a scratch folder");
    std::filesystem::path scratch = scratchTemplate;
    std::ofstream(scratch / "in", std::ios::binary) << options.standardInput;

    auto variables = currentEnvironment();
    if (!options.window) {
        variables.erase("DISPLAY");
        variables.erase("WAYLAND_DISPLAY");
    } else {
        // GTK, GLib and fontconfig keep caches for the life of the process.
        variables["ASAN_OPTIONS"] += (variables["ASAN_OPTIONS"].empty() ? "" : ":") + std::string("detect_leaks=0");
    }
    variables["LC_ALL"] = "C.UTF-8";
    variables["LANGUAGE"] = "en";
    for (const auto& [name, value] : options.environment)
        variables[name] = value;
    for (const auto& name : options.unset)
        variables.erase(name);
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables)
        entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<std::string> arguments {options.program.empty() ? std::string(VORN_BIN_DIR) + "/vorn-share"
                                                                : options.program.string()};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::string in = (scratch / "in").string(), out = (scratch / "out").string(), err = (scratch / "err").string();
    OutputReader reader(options.output);
    if (options.columns > 0)
        reader.setColumns(options.columns);
    int unread[2] = {-1, -1};
    if (options.standardOutputClosed && ::pipe2(unread, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid == 0) {
        int inFd = ::open(in.c_str(), O_RDONLY);
        int outFd = options.standardOutputClosed ? unread[1]
            : reader.used()                      ? reader.childOutput()
                                                 : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int errFd = reader.used() ? reader.childError() : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (inFd < 0 || outFd < 0 || errFd < 0 || ::chdir(directory.c_str()) != 0)
            ::_exit(126);
        // As a shell starts it, whatever this test process does with SIGPIPE.
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(inFd, 0);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        // Only the three standard streams go to the tool, not what the test runner left
        // open in this process.
        ::close_range(3, ~0U, 0);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (options.standardOutputClosed) {
        ::close(unread[0]);
        ::close(unread[1]);
    }
    if (pid < 0)
        throw std::runtime_error("fork failed");
    reader.closeChildEnds();

    ShareRun run;
    // Readable once the child has ended, so that the loop below wakes then rather than after
    // its next period.
    const FileDescriptor childEnd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const auto started = std::chrono::steady_clock::now();
    auto deadline = started + options.timeout;
    std::optional<TerminalResize> resize = options.resize;
    for (;;) {
        int status = 0;
        pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        if (options.whileRunning)
            options.whileRunning(pid);
        if (resize && std::chrono::steady_clock::now() - started >= resize->after) {
            reader.setColumns(resize->columns);
            ::kill(pid, SIGWINCH);
            resize.reset();
        }
        reader.drain(std::chrono::milliseconds(100), childEnd.get());
    }
    reader.drainRest();
    run.out = reader.used() ? reader.out : readAll(out);
    run.err = reader.used() ? reader.err : readAll(err);
    std::filesystem::remove_all(scratch);
    return run;
}

void storeCredential(const std::string& account, const std::string& value)
{
    std::string command = "secret-tool store --label=Vorn service ai.quintrel.vorn.vault account " + account
        + " access_group R8KQ2ZT6WN.ai.quintrel.vorn.shared 2>/dev/null";
    // The keyring takes a moment to open its collection after it starts.
    for (int attempt = 0; attempt < 50; ++attempt) {
        FILE* pipe = ::popen(command.c_str(), "w");
        if (!pipe)
            break;
        std::fwrite(value.data(), 1, value.size(), pipe);
        if (::pclose(pipe) == 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("secret-tool could not store " + account);
}

void clearCredentials()
{
    // Nothing stored is no failure; an unreachable keyring shows in the next store.
    if (std::system("secret-tool clear service ai.quintrel.vorn.vault access_group R8KQ2ZT6WN.ai.quintrel.vorn.shared"
                    " 2>/dev/null")
        == -1)
        throw std::runtime_error("secret-tool could not be run");
}

std::optional<std::string> whyNoPrivateKeyring()
{
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        return "no session bus: run inside scripts/test-env or tests/session/with-private-keyring.sh";
    if (!std::getenv("VORN_PRIVATE_KEYRING") && !std::getenv("VORN_TEST_ENV"))
        return "credentials are stored only in a private keyring: run inside scripts/test-env";
    return std::nullopt;
}

void screenshot(const std::string& name)
{
    const char* folder = std::getenv("VORN_E2E_SCREENSHOTS");
    if (!folder || !*folder)
        return;
    std::filesystem::create_directories(folder);
    std::string command = "import -window root '" + (std::filesystem::path(folder) / (name + ".png")).string() + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "screenshot %s not taken (needs imagemagick's import)\n", name.c_str());
}

nlohmann::json waitForInbox(const DevService& service, std::size_t count, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto records = service.inbox();
        if (records.size() >= count || std::chrono::steady_clock::now() > deadline)
            return records;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace vorn::test
