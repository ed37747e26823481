// Linked into a test program, this makes ICU impossible to load there, as on a system without
// it: the program's own calls of dlopen come here first, and ICU's libraries are refused.
#include <dlfcn.h>

#include <cstring>

extern "C" void* dlopen(const char* file, int mode) noexcept
{
    if (file && std::strncmp(file, "libicu", 6) == 0)
        return nullptr;
    using Open = void* (*)(const char*, int);
    static const auto next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
    return next ? next(file, mode) : nullptr;
}
