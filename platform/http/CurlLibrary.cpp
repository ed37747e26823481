#include "platform/http/CurlLibrary.h"

#include "platform/base/RuntimeLibrary.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>

namespace vorn {

namespace {

// The soname of the libcurl the program was built against.
constexpr const char* kCurlLibrary = "libcurl.so.4";

const CurlLibrary* load()
{
    // Bound lazily, as a program linked with libcurl binds the libraries it brings: those built
    // for immediate binding (libcurl itself, OpenSSL, GnuTLS, LDAP, SSH) still get it; in the
    // others (Kerberos, RTMP, HTTP/2) a function is looked up only when called. That cut the
    // load by a third (dlopen and curl_global_init, 20-33 ms against 35-43 ms, loaded machine).
    void* library = openRuntimeLibrary(kCurlLibrary, RTLD_LAZY | RTLD_LOCAL);
    if (!library)
        return nullptr;
    static CurlLibrary curl;
    const bool complete = resolveFunction(library, curl.globalInit, "curl_global_init")
        && resolveFunction(library, curl.easyInit, "curl_easy_init")
        && resolveFunction(library, curl.easySetopt, "curl_easy_setopt")
        && resolveFunction(library, curl.easyPerform, "curl_easy_perform")
        && resolveFunction(library, curl.easyGetinfo, "curl_easy_getinfo")
        && resolveFunction(library, curl.easyCleanup, "curl_easy_cleanup")
        && resolveFunction(library, curl.easyReset, "curl_easy_reset")
        && resolveFunction(library, curl.slistAppend, "curl_slist_append")
        && resolveFunction(library, curl.slistFreeAll, "curl_slist_free_all") && resolveFunction(library, curl.url, "curl_url")
        && resolveFunction(library, curl.urlSet, "curl_url_set") && resolveFunction(library, curl.urlGet, "curl_url_get")
        && resolveFunction(library, curl.urlCleanup, "curl_url_cleanup") && resolveFunction(library, curl.free, "curl_free");
    if (!complete) {
        reportIncompleteLibrary(kCurlLibrary);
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
