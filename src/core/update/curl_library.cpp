/*
 * Opens libcurl with `dlopen`, looks up the functions by name and hands out one table of them for
 * the whole program. `load` does the work and reports the first thing that fails; `curl_library`
 * runs it a single time and keeps the outcome, table or error. Callers get a pointer into that
 * kept value, so they neither free it nor initialise curl themselves.
 */
#include "core/update/curl_library.hpp"

#include <dlfcn.h>
#include <mutex>
#include <string>

namespace kelvarin::core {

namespace {

// The name the build links against (Debian's libcurl4); the program uses only entries that every
// libcurl 7.80 or later has.
constexpr const char* kCurlLibraryName = "libcurl.so.4";

template <typename Entry>
bool resolve(void* handle, const char* name, Entry& entry)
{
    // `Entry` is deduced from the field passed in, so the symbol gets the signature declared
    // there.
    entry = reinterpret_cast<Entry>(::dlsym(handle, name));
    return entry != nullptr;
}

Result<CurlLibrary> load()
{
    // Never unloaded: curl's global state and its TLS library live as long as the program.
    void* handle = ::dlopen(kCurlLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return AppError::other(std::string("the HTTP client library could not be loaded: ") + ::dlerror());
    CurlLibrary curl{};
    const char* missing = nullptr;
    // After the first missing name the other lookups are skipped, so the error names that one.
    auto need = [&](const char* name, auto& entry) {
        if (!missing && !resolve(handle, name, entry))
            missing = name;
    };
    need("curl_easy_init", curl.easy_init);
    need("curl_easy_cleanup", curl.easy_cleanup);
    need("curl_easy_setopt", curl.easy_setopt);
    need("curl_easy_getinfo", curl.easy_getinfo);
    need("curl_easy_perform", curl.easy_perform);
    need("curl_easy_strerror", curl.easy_strerror);
    need("curl_url", curl.url);
    need("curl_url_cleanup", curl.url_cleanup);
    need("curl_url_set", curl.url_set);
    need("curl_url_get", curl.url_get);
    need("curl_url_strerror", curl.url_strerror);
    need("curl_free", curl.free);
    // Needed only here, so it is not part of the table.
    CURLcode (*global_init)(long) = nullptr;
    need("curl_global_init", global_init);
    if (missing)
        return AppError::other(std::string("the HTTP client library lacks ") + missing);
    if (CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
        return AppError::other(std::string("the HTTP client library could not be initialised: ") +
                               curl.easy_strerror(code));
    return curl;
}

}  // namespace

Result<const CurlLibrary*> curl_library()
{
    static std::once_flag once;
    static Result<CurlLibrary> loaded = AppError::other("the HTTP client library was not loaded");
    // Threads that arrive during the first call wait here until `loaded` is set.
    std::call_once(once, [] { loaded = load(); });
    if (loaded.is_error())
        return loaded.error();
    return &*loaded;
}

}  // namespace kelvarin::core
