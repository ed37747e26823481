#pragma once

// For libraries opened at run time (dlopen) instead of linked, so that only the runs that need
// one pay for loading it: each function is looked up into a pointer of the type its own header
// declares, and a call reads as it would with the library linked.

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>

namespace vorn {

// Opens the library `soname` with dlopen's `flags`; null, after one line on standard error
// saying why, when it can't be loaded.
inline void* openRuntimeLibrary(const char* soname, int flags)
{
    void* library = dlopen(soname, flags);
    if (!library)
        std::fprintf(stderr, "%s: %s can't be loaded: %s\n", program_invocation_short_name, soname, dlerror());
    return library;
}

// Says on standard error that the library `soname` lacks a function the program needs.
inline void reportIncompleteLibrary(const char* soname)
{
    std::fprintf(stderr, "%s: %s lacks functions this program needs\n", program_invocation_short_name, soname);
}

// Points `into` at the function `name` of `library` (or of a library it needs); false, with
// `into` null, when there is none.
template <typename Function> bool resolveFunction(void* library, Function& into, const char* name)
{
    into = reinterpret_cast<Function>(dlsym(library, name));
    return into != nullptr;
}

}  // namespace vorn
