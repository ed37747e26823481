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

#include <curl/curl.h>

namespace vorn {

struct CurlLibrary {
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_setopt) easySetopt = nullptr;
    decltype(&curl_easy_perform) easyPerform = nullptr;
    decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&curl_easy_reset) easyReset = nullptr;
    decltype(&curl_slist_append) slistAppend = nullptr;
    decltype(&curl_slist_free_all) slistFreeAll = nullptr;
    decltype(&curl_url) url = nullptr;
    decltype(&curl_url_set) urlSet = nullptr;
    decltype(&curl_url_get) urlGet = nullptr;
    decltype(&curl_url_cleanup) urlCleanup = nullptr;
    decltype(&curl_free) free = nullptr;
};

// libcurl, loaded and globally set up the first time this is called (call it first while no
// other thread runs, as curl_global_init asks); null, after one line on standard error
// saying why, when it can't be loaded.
const CurlLibrary* curlLibrary();

}  // namespace vorn
