#include "platform/http/CurlLibrary.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>

namespace vorn {

namespace {

// The soname of the libcurl the program was built against.
constexpr const char* kCurlLibrary = "libcurl.so.4";

template <typename Function> bool resolve(void* library, Function& into, const char* name)
{
    into = reinterpret_cast<Function>(dlsym(library, name));
    return into != nullptr;
}

const CurlLibrary* load()
{
    void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s: %s can't be loaded: %s\n", program_invocation_short_name, kCurlLibrary, dlerror());
        return nullptr;
    }
    static CurlLibrary curl;
    const bool complete = resolve(library, curl.globalInit, "curl_global_init")
        && resolve(library, curl.easyInit, "curl_easy_init") && resolve(library, curl.easySetopt, "curl_easy_setopt")
        && resolve(library, curl.easyPerform, "curl_easy_perform") && resolve(library, curl.easyGetinfo, "curl_easy_getinfo")
        && resolve(library, curl.easyCleanup, "curl_easy_cleanup") && resolve(library, curl.slistAppend, "curl_slist_append")
        && resolve(library, curl.slistFreeAll, "curl_slist_free_all") && resolve(library, curl.url, "curl_url")
        && resolve(library, curl.urlSet, "curl_url_set") && resolve(library, curl.urlGet, "curl_url_get")
        && resolve(library, curl.urlCleanup, "curl_url_cleanup") && resolve(library, curl.free, "curl_free");
    if (!complete) {
        std::fprintf(stderr, "%s: %s lacks functions this program needs\n", program_invocation_short_name, kCurlLibrary);
        return nullptr;
    }
    if (curl.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::fprintf(stderr, "%s: %s can't be set up\n", program_invocation_short_name, kCurlLibrary);
        return nullptr;
    }
    return &curl;
}

}  // namespace

const CurlLibrary* curlLibrary()
{
    static const CurlLibrary* loaded = load();
    return loaded;
}

}  // namespace vorn
