#include "core/app_paths.hpp"

#include <cstdlib>

namespace kelvarin::core {

Result<std::filesystem::path> home_directory()
{
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
        return AppError::other("无法确定用户主目录：HOME 未设置");
    return std::filesystem::path(home);
}

Result<std::filesystem::path> app_data_directory(std::string_view identifier)
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return std::filesystem::path(xdg) / identifier;
    return TRY(home_directory()) / ".local" / "share" / identifier;
}

}  // namespace kelvarin::core
