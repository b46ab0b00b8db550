/*
 * Turns the environment into absolute paths, with home_directory as the fallback of the other two
 * functions, whose error they pass on.
 */
#include "core/app_paths.hpp"

#include <cstdlib>
#include <glib.h>
#include <system_error>

namespace kelvarin::core {

Result<std::filesystem::path> home_directory()
{
    const char* home = std::getenv("HOME");
    // An empty HOME is refused as well, since its first character is the terminator.
    if (!home || home[0] != '/')
        return AppError::other("无法确定用户主目录：HOME 未设置");
    return std::filesystem::path(home);
}

Result<std::filesystem::path> save_folder()
{
    // Resolved first, so without HOME the call fails even when a download folder exists.
    auto home = TRY(home_directory());
    // GLib reads the desktop's names once per process; none when the desktop names no download folder.
    if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); downloads && downloads[0] == '/') {
        std::error_code error;
        // With an error_code, a folder that cannot be examined does not throw and HOME is used.
        if (std::filesystem::is_directory(downloads, error))
            return std::filesystem::path(downloads);
    }
    return home;
}

Result<std::filesystem::path> app_data_directory(std::string_view identifier)
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return std::filesystem::path(xdg) / identifier;
    return TRY(home_directory()) / ".local" / "share" / identifier;
}

}  // namespace kelvarin::core
