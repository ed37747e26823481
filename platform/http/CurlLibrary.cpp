#include "platform/http/CurlLibrary.h"

namespace vorn {

namespace {

// The soname of the libcurl the program was built against.
constexpr const char* kCurlLibrary = "libcurl.so.4";

Result<const CurlLibrary*> load()
{
    // Bound lazily, as a program linked with libcurl binds the libraries it brings: those built
    // for immediate binding (libcurl itself, OpenSSL, GnuTLS, LDAP, SSH) still get it; in the
    // others (Kerberos, RTMP, HTTP/2) a function is looked up only when called. That cut the
    // load by a third (dlopen and curl_global_init, 20-33 ms against 35-43 ms, loaded machine).
    const auto& curl = loadRuntimeFunctions<CurlLibrary>({kCurlLibrary}, RTLD_LAZY | RTLD_LOCAL);
    if (!curl)
        return Failure(kCurlLibrary + std::string(" can't be loaded: ") + curl.error());
    if ((*curl)->globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return Failure(kCurlLibrary + std::string(" can't be set up"));
    return *curl;
}

}  // namespace

const Result<const CurlLibrary*>& loadCurlLibrary()
{
    static const Result<const CurlLibrary*> loaded = load();
    return loaded;
}

}  // namespace vorn
