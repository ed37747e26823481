#include "tests/e2e/Background.h"

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace vorn::test {

bool onPath(const char* program)
{
    gchar* found = g_find_program_in_path(program);
    g_free(found);
    return found != nullptr;
}

Background::Background(std::vector<std::string> argv, std::map<std::string, std::string> environment, const std::string& input,
                       bool withInput)
{
    int pipeFds[2] = {-1, -1};
    if (withInput && ::pipe(pipeFds) != 0)
        return;
    pid_ = ::fork();
    if (pid_ == 0) {
        if (withInput) {
            ::dup2(pipeFds[0], 0);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
        }
        for (const auto& [name, value] : environment) {
            if (value.empty())
                ::unsetenv(name.c_str());
            else
                ::setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<char*> args;
        for (auto& each : argv)
            args.push_back(each.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (withInput) {
        ::close(pipeFds[0]);
        for (std::size_t done = 0; done < input.size();) {
            ssize_t n = ::write(pipeFds[1], input.data() + done, input.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::close(pipeFds[1]);
    }
}

Background::~Background()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

}  // namespace vorn::test
