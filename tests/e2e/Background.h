#pragma once

// A program the end-to-end tests run beside the one they test: a compositor, a clipboard
// owner, a settings store's writer, a stand-in D-Bus service.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace vorn::test {

// Whether `program` is found on PATH.
bool onPath(const char* program);

// A child process started with an environment of its own, stopped when this goes away.
class Background {
public:
    // `environment` is added to this process's; an empty value takes the variable out. With
    // `withInput`, `input` is written to the child's standard input, which is then closed.
    Background(std::vector<std::string> argv, std::map<std::string, std::string> environment, const std::string& input = {},
               bool withInput = false);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

}  // namespace vorn::test
