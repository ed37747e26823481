// The run-time loader against the C library's maths library, which every system has: each
// function is found by its name (or the name a macro makes of it), from the first library of
// the list that loads, or the load fails as a whole and says why.
#include "platform/base/RuntimeLibrary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

// A function no library has.
double missingFunction(double);

namespace vorn {
namespace {

// A header may rename a function by a macro, as ICU's add their version: the name looked up
// is the one the macro makes.
#define vorn_renamed_cosine cos

#define VORN_MATHS_FUNCTIONS(F)                                                                                                  \
    F(sine, sin)                                                                                                                 \
    F(cosine, vorn_renamed_cosine)

struct Maths {
    VORN_RUNTIME_FUNCTIONS(VORN_MATHS_FUNCTIONS)
};

#define VORN_INCOMPLETE_FUNCTIONS(F)                                                                                             \
    F(sine, sin)                                                                                                                 \
    F(missing, missingFunction)

struct Incomplete {
    VORN_RUNTIME_FUNCTIONS(VORN_INCOMPLETE_FUNCTIONS)
};

TEST(RuntimeLibrary, FindsEveryFunctionOrFailsSayingWhy)
{
    struct Case {
        const char* name;
        std::initializer_list<const char*> candidates;
        bool loads;
        const char* says;
    };
    const Case cases[] = {
        {"the library", {"libm.so.6"}, true, ""},
        {"the first candidate that loads", {"libvorn-no-such-library.so.1", "libm.so.6"}, true, ""},
        {"no candidate loads",
         {"libvorn-no-such-library.so.1", "libvorn-no-such-library.so.2"},
         false,
         "libvorn-no-such-library.so.2"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        Maths maths;
        auto library = openRuntimeLibrary(each.candidates, RTLD_NOW | RTLD_LOCAL, maths.lookups());
        ASSERT_EQ(library.has_value(), each.loads);
        if (!each.loads) {
            EXPECT_NE(library.error().find(each.says), std::string::npos) << library.error();
            continue;
        }
        EXPECT_EQ(maths.sine(0.0), 0.0);
        EXPECT_EQ(maths.cosine(0.0), 1.0);
    }

    Incomplete incomplete;
    auto library = openRuntimeLibrary({"libm.so.6"}, RTLD_NOW | RTLD_LOCAL, incomplete.lookups());
    ASSERT_FALSE(library);
    EXPECT_EQ(library.error(), "libm.so.6 lacks missingFunction");
    EXPECT_EQ(incomplete.sine, nullptr) << "a library that lacks one function gives none";
}

TEST(RuntimeLibrary, LoadsOnceForTheProcess)
{
    const auto& first = loadRuntimeFunctions<Maths>({"libm.so.6"});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(&first, &loadRuntimeFunctions<Maths>({"libm.so.6"}));
    EXPECT_EQ((*first)->cosine(0.0), 1.0);
    const auto& failed = loadRuntimeFunctions<Incomplete>({"libm.so.6"});
    EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace vorn
