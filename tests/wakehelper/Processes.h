#pragma once

// Programs the helper tests start: the helper itself, callers driven line by line, and
// commands run to their end.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vorn::test {

// A program whose standard input and output the test holds. Killed and reaped when it goes.
class DrivenProcess {
public:
    explicit DrivenProcess(const std::vector<std::string>& argv);
    DrivenProcess(const DrivenProcess&) = delete;
    DrivenProcess& operator=(const DrivenProcess&) = delete;
    ~DrivenProcess();

    // Writes one line and reads the one line answered; "(no line)" on timeout or end.
    std::string ask(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Closes its input and waits for it; its exit status, or -1 when it was killed.
    int finish();
    pid_t pid() const { return pid_; }
    bool isRunning();

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffered_;
};

struct Completed {
    int status = -1;
    std::string out;
    std::string err;
};
// Runs a program to its end with empty input; its exit status and what it wrote.
Completed runProgram(const std::vector<std::string>& argv);

// The helper on a socket, table and RTC file of its own. Starting waits until the socket
// accepts connections; the helper is stopped when the object goes.
class RunningHelper {
public:
    RunningHelper(const std::filesystem::path& helper, const std::filesystem::path& directory,
                  const std::filesystem::path& anchor, std::vector<std::string> launcher = {});
    RunningHelper(const RunningHelper&) = delete;
    RunningHelper& operator=(const RunningHelper&) = delete;
    ~RunningHelper();

    const std::filesystem::path& socket() const { return socket_; }
    const std::filesystem::path& table() const { return table_; }
    const std::filesystem::path& rtc() const { return rtc_; }
    bool isRunning();

private:
    std::filesystem::path socket_;
    std::filesystem::path table_;
    std::filesystem::path rtc_;
    pid_t pid_ = -1;
};

bool canConnect(const std::filesystem::path& socket);

}  // namespace vorn::test
