#pragma once

// libcurl is opened when the first transfer is prepared, not linked: the libraries it brings
// (two TLS libraries, Kerberos, LDAP, SSH, IDN) are most of what starting the share tool cost,
// and a program that prepares its transfers while it waits for something else (the share tool
// while its keyring child reads) no longer waits for them at all.
//
// The functions keep curl's own types, so a call reads as it would with curl linked:
//
//     const CurlLibrary* curl = curlLibrary();
//     CURL* handle = curl->easyInit();
//     curl->easySetopt(handle, CURLOPT_URL, url.c_str());

#include "platform/base/Result.h"
#include "platform/base/RuntimeLibrary.h"

#include <curl/curl.h>

namespace vorn {

// The functions used, one a line: the member, and curl's name.
#define VORN_CURL_FUNCTIONS(F)                                                                                                   \
    F(globalInit, curl_global_init)                                                                                              \
    F(easyInit, curl_easy_init)                                                                                                  \
    F(easySetopt, curl_easy_setopt)                                                                                              \
    F(easyPerform, curl_easy_perform)                                                                                            \
    F(easyGetinfo, curl_easy_getinfo)                                                                                            \
    F(easyCleanup, curl_easy_cleanup)                                                                                            \
    F(easyReset, curl_easy_reset)                                                                                                \
    F(slistAppend, curl_slist_append)                                                                                            \
    F(slistFreeAll, curl_slist_free_all)                                                                                         \
    F(url, curl_url)                                                                                                             \
    F(urlSet, curl_url_set)                                                                                                      \
    F(urlGet, curl_url_get)                                                                                                      \
    F(urlCleanup, curl_url_cleanup)                                                                                              \
    F(free, curl_free)

struct CurlLibrary {
    VORN_RUNTIME_FUNCTIONS(VORN_CURL_FUNCTIONS)
};

// libcurl, loaded and globally set up the first time this is called (call it first while no
// other thread runs, as curl_global_init asks), or why it can't be.
const Result<const CurlLibrary*>& loadCurlLibrary();

// The same, null when it can't be loaded.
inline const CurlLibrary* curlLibrary()
{
    return loadCurlLibrary().value_or(nullptr);
}

}  // namespace vorn
