#include "tests/wakehelper/Processes.h"

#include "platform/posix/Io.h"
#include "tests/support/ChildExit.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorn::test {

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        read = ends[0];
        write = ends[1];
    }
};

std::vector<char*> argumentVector(const std::vector<std::string>& argv)
{
    std::vector<char*> vector;
    for (const std::string& word : argv)
        vector.push_back(const_cast<char*>(word.c_str()));
    vector.push_back(nullptr);
    return vector;
}

// Starts `argv` with the given descriptors as its standard input, output and error.
pid_t spawn(const std::vector<std::string>& argv, int in, int out, int err)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = -1;
    auto vector = argumentVector(argv);
    const int failed = ::posix_spawn(&pid, vector[0], &actions, nullptr, vector.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
    return pid;
}

int exitStatus(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    if (waitForExit(pid, std::chrono::steady_clock::now() + std::chrono::seconds(2)))
        return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

bool stillRunning(pid_t& pid)
{
    if (pid <= 0)
        return false;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == 0)
        return true;
    pid = -1;
    return false;
}

std::string drain(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

}  // namespace

DrivenProcess::DrivenProcess(const std::vector<std::string>& argv)
{
    Pipe in, out;
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = spawn(argv, in.read, out.write, devNull);
    ::close(devNull);
    ::close(in.read);
    ::close(out.write);
    input_ = in.write;
    output_ = out.read;
}

DrivenProcess::~DrivenProcess()
{
    if (input_ >= 0)
        ::close(input_);
    if (output_ >= 0)
        ::close(output_);
    stop(pid_);
}

std::string DrivenProcess::ask(const std::string& line, std::chrono::milliseconds timeout)
{
    const std::string text = line + "\n";
    if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return "(no line)";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string answer = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return answer;
        }
        if (!waitReadable(output_, deadline))
            return "(no line)";
        char buffer[1024];
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got <= 0)
            return "(no line)";
        buffered_.append(buffer, static_cast<std::size_t>(got));
    }
}

int DrivenProcess::finish()
{
    ::close(input_);
    input_ = -1;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_)
        return -1;
    pid_ = -1;
    return exitStatus(status);
}

bool DrivenProcess::isRunning()
{
    return stillRunning(pid_);
}

Completed runProgram(const std::vector<std::string>& argv)
{
    Pipe out, err;
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = spawn(argv, devNull, out.write, err.write);
    ::close(devNull);
    ::close(out.write);
    ::close(err.write);
    Completed completed;
    // Both pipes are small in these tests; reading one to its end before the other is safe.
    completed.out = drain(out.read);
    completed.err = drain(err.read);
    ::close(out.read);
    ::close(err.read);
    int status = 0;
    ::waitpid(pid, &status, 0);
    completed.status = exitStatus(status);
    return completed;
}

bool canConnect(const std::filesystem::path& socket)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

RunningHelper::RunningHelper(const std::filesystem::path& helper, const std::filesystem::path& directory,
                             const std::filesystem::path& anchor, std::vector<std::string> launcher)
    : socket_(directory / "helper.sock")
    , table_(directory / "table.json")
    , rtc_(directory / "wakealarm")
{
    std::ofstream(rtc_).put('0');
    // Under a launcher (systemd-socket-activate), the launcher binds the socket and passes it.
    const bool activated = !launcher.empty();
    std::vector<std::string> argv = std::move(launcher);
    if (activated)
        argv.insert(argv.end(), {"-l", socket_.string()});
    argv.insert(argv.end(), {helper.string(), "--table", table_.string(), "--rtc", rtc_.string(), "--anchor", anchor.string()});
    if (!activated)
        argv.insert(argv.end(), {"--socket", socket_.string()});
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = spawn(argv, devNull, devNull, devNull);
    ::close(devNull);
    for (int i = 0; i < 1000 && stillRunning(pid_); ++i) {
        if (canConnect(socket_))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop(pid_);
    throw std::runtime_error("the helper did not start listening at " + socket_.string());
}

RunningHelper::~RunningHelper()
{
    stop(pid_);
}

bool RunningHelper::isRunning()
{
    return stillRunning(pid_);
}

}  // namespace vorn::test
