#pragma once

// Libraries opened at run time (dlopen) instead of linked, so that only the runs that need one
// pay for loading it. A library's functions are listed once, each as the member it becomes and
// the name its header declares; the list makes a struct of pointers of the header's own types,
// and one call opens the library and looks them all up, so a call reads as it would with the
// library linked:
//
//     #define VORN_CURL_FUNCTIONS(F) F(easyInit, curl_easy_init) F(easyCleanup, curl_easy_cleanup)
//     struct CurlFunctions {
//         VORN_RUNTIME_FUNCTIONS(VORN_CURL_FUNCTIONS)
//     };
//
//     const auto& curl = loadRuntimeFunctions<CurlFunctions>({"libcurl.so.4"});
//     if (!curl)
//         return Failure(curl.error());
//     CURL* handle = (*curl)->easyInit();
//
// A name that the header turns into another by a macro (ICU's "ubrk_open" is "ubrk_open_72")
// is looked up by the name it becomes.

#include "platform/base/Result.h"

#include <dlfcn.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#define VORN_RUNTIME_NAME_TEXT(symbol) #symbol
#define VORN_RUNTIME_NAME(symbol) VORN_RUNTIME_NAME_TEXT(symbol)
#define VORN_RUNTIME_POINTER(member, symbol) decltype(&symbol) member = nullptr;
#define VORN_RUNTIME_LOOKUP(member, symbol) ::vorn::RuntimeFunction::of(member, VORN_RUNTIME_NAME(symbol)),
// The pointers of the functions LIST names, and lookups(), which says where each goes.
#define VORN_RUNTIME_FUNCTIONS(LIST)                                                                                             \
    LIST(VORN_RUNTIME_POINTER)                                                                                                   \
    std::vector<::vorn::RuntimeFunction> lookups()                                                                               \
    {                                                                                                                            \
        return {LIST(VORN_RUNTIME_LOOKUP)};                                                                                      \
    }

namespace vorn {

// One function to look up: its exported name, and the pointer its address goes into.
struct RuntimeFunction {
    void* pointer;
    const char* name;

    template <typename Function> static RuntimeFunction of(Function& pointer, const char* name)
    {
        static_assert(std::is_pointer_v<Function> && std::is_function_v<std::remove_pointer_t<Function>>);
        static_assert(sizeof(Function) == sizeof(void*));
        return {&pointer, name};
    }
};

// Opens the first of `candidates` (sonames, in order) that loads with dlopen's `flags`, and
// points every one of `functions` at its function. The library, open for the rest of the
// process, or why not: no candidate loads, or one lacks a function (every pointer is left null
// then).
inline Result<void*> openRuntimeLibrary(std::initializer_list<const char*> candidates, int flags,
                                        const std::vector<RuntimeFunction>& functions)
{
    std::string failures;
    for (const char* soname : candidates) {
        void* library = dlopen(soname, flags);
        if (!library) {
            const char* why = dlerror();
            failures += (failures.empty() ? "" : "; ") + (why ? std::string(why) : soname + std::string(" can't be loaded"));
            continue;
        }
        for (const RuntimeFunction& function : functions) {
            void* address = dlsym(library, function.name);
            if (!address) {
                for (const RuntimeFunction& each : functions)
                    std::memset(each.pointer, 0, sizeof address);
                dlclose(library);
                return Failure(std::string(soname) + " lacks " + function.name);
            }
            std::memcpy(function.pointer, &address, sizeof address);
        }
        return library;
    }
    return Failure(failures.empty() ? "no library to load" : failures);
}

// The functions of `Functions` (a struct of VORN_RUNTIME_FUNCTIONS) from the first of
// `candidates` that loads, looked up the first time they are asked for; or why not, also
// found out once.
template <typename Functions>
const Result<const Functions*>& loadRuntimeFunctions(std::initializer_list<const char*> candidates,
                                                     int flags = RTLD_NOW | RTLD_LOCAL)
{
    static Functions functions;
    static const Result<const Functions*> loaded = [&]() -> Result<const Functions*> {
        auto library = openRuntimeLibrary(candidates, flags, functions.lookups());
        if (!library)
            return Failure(library.error());
        return &functions;
    }();
    return loaded;
}

}  // namespace vorn
