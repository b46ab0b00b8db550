/*
 * Looks up the login and host names afresh on each call, with an empty string for a failed lookup.
 */
#include "platform/account_names.hpp"

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace kelvarin::platform {

std::string login_name()
{
    if (const auto* entry = ::getpwuid(::geteuid()); entry && entry->pw_name && *entry->pw_name)
        return entry->pw_name;
    const char* name = std::getenv("USER");
    return name ? name : "";
}

std::string host_name()
{
    // The last byte is withheld from gethostname and stays zero, so the name is always terminated.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}

}  // namespace kelvarin::platform
