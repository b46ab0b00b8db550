/*
 * Finds the volume directory a path belongs to by comparing it, component by component, with an
 * ordered list of media roots. The list is built once, at the first request, from the login name
 * and the fixed places, and is then shared by its readers.
 */
#include "platform/volumes/media_roots.hpp"

#include "platform/account_names.hpp"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace kelvarin::platform {

namespace fs = std::filesystem;

// With the roots /media/me and /media in that order, /media/me/CARD/a.jpg gives /media/me/CARD.
// /media/me itself ends the search at the first root; going on to /media would report it as a
// volume. The path is compared as written, without touching the disk.
std::optional<fs::path> MediaRoots::volume_directory_of(const fs::path& path) const
{
    if (!path.is_absolute())
        return std::nullopt;
    for (const auto& root : roots) {
        auto rest = path.begin();
        bool inside = true;
        for (const auto& part : root) {
            // A root written with a trailing slash ends in an empty component, which must not
            // count as a name to match.
            if (part.empty())
                continue;
            if (rest == path.end() || *rest != part) {
                inside = false;
                break;
            }
            ++rest;
        }
        while (inside && rest != path.end() && rest->empty())
            ++rest;
        if (!inside)
            continue;
        if (rest == path.end())
            return std::nullopt;   // a media root itself, even when it lies inside another root
        // Neither is the name of a directory beneath the root: "/mnt/.." would otherwise be
        // reported as a volume.
        if (*rest == "." || *rest == "..")
            return std::nullopt;
        return root / *rest;
    }
    return std::nullopt;
}

namespace {

MediaRoots real_media_roots()
{
    MediaRoots media;
    auto user = login_name();
    // The name has to be exactly one path component: a slash would add levels, and ".." would lead
    // out of /media.
    if (!user.empty() && user.find('/') == std::string::npos && user != "." && user != "..") {
        media.roots.push_back(fs::path("/media") / user);
        media.roots.push_back(fs::path("/run/media") / user);
    }
    // These come after the user's own directories because the first matching root decides.
    media.roots.push_back("/media");
    media.roots.push_back("/mnt");
    return media;
}

#ifdef KELVARIN_TEST_HOOKS
std::optional<MediaRoots> media_roots_from_environment()
{
    const char* text = std::getenv("KELVARIN_TEST_MEDIA_ROOTS");
    if (!text || !*text)
        return std::nullopt;
    MediaRoots media;
    media.every_directory_is_a_volume = true;
    std::string list(text);
    std::size_t start = 0;
    // Empty pieces are dropped, so "/a::/b:" gives /a and /b. After the last piece `start` is one
    // past the size, which ends the loop.
    while (start <= list.size()) {
        auto end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            media.roots.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return media;
}
#endif

}  // namespace

const MediaRoots& system_media_roots()
{
    // Never destroyed: the device watcher thread reads it until the process is gone, also while
    // static objects are torn down at exit.
#ifdef KELVARIN_TEST_HOOKS
    static const MediaRoots* const chosen = new MediaRoots(media_roots_from_environment().value_or(real_media_roots()));
#else
    static const MediaRoots* const chosen = new MediaRoots(real_media_roots());
#endif
    return *chosen;
}

}  // namespace kelvarin::platform
