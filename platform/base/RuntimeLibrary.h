#pragma once

// For libraries opened at run time (dlopen) instead of linked, so that only the runs that need
// one pay for loading it: each function is looked up into a pointer of the type its own header
// declares, and a call reads as it would with the library linked.

#include <dlfcn.h>

namespace vorn {

// Points `into` at the function `name` of `library` (or of a library it needs); false, with
// `into` null, when there is none.
template <typename Function> bool resolveFunction(void* library, Function& into, const char* name)
{
    into = reinterpret_cast<Function>(dlsym(library, name));
    return into != nullptr;
}

}  // namespace vorn
