#pragma once
// libcurl, loaded when the updater first asks for it rather than with the program: curl and the
// TLS, Kerberos, LDAP and SSH libraries it brings along are some thirty shared objects whose
// loading, relocation and constructors every start paid, though most runs never check for an
// update.

#include "result.hpp"

#include <curl/curl.h>

namespace kelvarin::core {

// The libcurl entries the updater calls, resolved from the loaded library.
struct CurlLibrary {
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    CURLcode (*easy_perform)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    CURLU* (*url)();
    void (*url_cleanup)(CURLU*);
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
    CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
    const char* (*url_strerror)(CURLUcode);
    void (*free)(void*);
};

// Loads libcurl and initialises it once, on the first call; later calls answer the same entries
// (or the same failure: a library that is missing now stays missing for this run).
Result<const CurlLibrary*> curl_library();

}  // namespace kelvarin::core
