#pragma once

// An environment variable set for one test, put back as it was when the test ends.

#include <cstdlib>
#include <optional>
#include <string>

namespace vorn::test {

class ScopedVariable {
public:
    // Keeps the variable's value (or its absence) to put back.
    explicit ScopedVariable(const char* name)
        : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
    }
    ScopedVariable(const char* name, const std::string& value)
        : ScopedVariable(name)
    {
        set(value);
    }
    ~ScopedVariable() { set(old_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

    // Sets the variable, or removes it for nothing.
    void set(const std::optional<std::string>& value) const
    {
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace vorn::test
