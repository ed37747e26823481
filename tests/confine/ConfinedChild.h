#pragma once

#include "platform/confine/Confinement.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
// in the child first.
inline std::string inConfinedChild(const ConfinementRequest& request, const std::function<void(const ConfinementResult&, Findings&)>& body,
                                   const std::function<void()>& beforeConfining = {})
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
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        text += "child ended with status " + std::to_string(status) + "\n";
    return text;
}

}  // namespace vorn
