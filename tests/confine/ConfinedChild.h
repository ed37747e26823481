#pragma once

#include "platform/confine/Confinement.h"
#include "platform/posix/Io.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

namespace vorn {

// What a confined child found that it should not have; empty when all went as expected.
class Findings {
public:
    void expect(bool ok, const std::string& what)
    {
        if (!ok)
            text_ += what + " (errno " + std::strerror(errno) + ")\n";
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Confinement cannot be undone, so every case runs in a child process; it reports back
// through a pipe what went differently from what the parent expects. `beforeConfining` runs
// in the child first; `onceForked` runs in the parent right after the fork, which is where a
// test starts any thread of its own (a server): forking a process that already runs threads
// can leave the child waiting forever on a lock one of them held. A child that has not
// finished after two minutes is killed and reported.
inline std::string inConfinedChild(const ConfinementRequest& request,
                                   const std::function<void(const ConfinementResult&, Findings&)>& body,
                                   const std::function<void()>& beforeConfining = {},
                                   const std::function<void()>& onceForked = {})
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "pipe failed";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        Findings findings;
        if (beforeConfining)
            beforeConfining();
        ConfinementResult result = confine(request);
        body(result, findings);
        const std::string& text = findings.text();
        ssize_t written = ::write(pipeFds[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
    }
    ::close(pipeFds[1]);
    if (onceForked)
        onceForked();
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        if (!waitReadable(pipeFds[0], deadline)) {
            ::kill(child, SIGKILL);
            text += "child did not finish within two minutes\n";
            break;
        }
        char buffer[512];
        ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        text += "child ended with status " + std::to_string(status) + "\n";
    return text;
}

}  // namespace vorn
