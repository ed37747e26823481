#pragma once

// A test that needs something of the machine (a display, Landlock ABI 6, xdotool, user
// namespaces, ...) may skip without it only when the run says so: VORN_TEST_MAY_SKIP lists the
// facilities that may be missing, separated by commas or spaces, or is "all". Without that
// permission a missing facility FAILS the test, saying what is missing, so that a machine
// without it cannot pass the suite green. scripts/test and CI never set it.
//
//     VORN_NEEDS("xdotool", !xdotool.empty(), "xdotool to press OK (scripts/install-deps installs it)");

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace vorn::test {

inline bool maySkipWithout(std::string_view facility)
{
    const char* listed = std::getenv("VORN_TEST_MAY_SKIP");
    std::string_view list = listed ? listed : "";
    constexpr std::string_view kSeparators = ", \t";
    while (!list.empty()) {
        const std::size_t start = list.find_first_not_of(kSeparators);
        if (start == std::string_view::npos)
            break;
        list.remove_prefix(start);
        const std::string_view item = list.substr(0, list.find_first_of(kSeparators));
        if (item == facility || item == "all")
            return true;
        list.remove_prefix(item.size());
    }
    return false;
}

}  // namespace vorn::test

// Skips (when allowed) or fails the test unless `present`; `detail` says what is missing and
// how to get it. For a test body, SetUp or a void helper: it returns from the function.
#define VORN_NEEDS(facility, present, detail)                                                                                    \
    do {                                                                                                                         \
        if (!(present)) {                                                                                                        \
            if (::vorn::test::maySkipWithout(facility))                                                                          \
                GTEST_SKIP() << "may skip without " << (facility) << ": " << (detail);                                           \
            GTEST_FAIL() << "needs " << (facility) << ": " << (detail) << " (VORN_TEST_MAY_SKIP=" << (facility)                  \
                         << " lets it skip)";                                                                                    \
        }                                                                                                                        \
    } while (false)
