/*
 * Derives the archive directory from the project's own name and checks that place without creating
 * anything. The answer describes the disk at the time of the call, so a later writer has to check
 * again.
 */
#include "core/archive/archive_target.hpp"

#include "core/fs/path_components.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/fs/stable_directory_guard.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace kelvarin::core::archive {

namespace fs = std::filesystem;

Result<fs::path> checked_archive_target(const fs::path& project_folder, const fs::path& selected_target)
{
    auto folder = TRY(require_existing_real_directory(project_folder, "项目文件夹"));
    auto target = TRY(require_existing_real_directory(selected_target, "归档目标"));
    const auto name = folder.filename().native();
    if (!is_plain_name(name))
        return AppError::other("项目目录名称无效");
    // For project /data/film, target /backup gives /backup/film; targets /data and /data/film/out
    // give /data/film and /data/film/out/film, both refused below.
    auto actual = target / name;
    // The parent of the project as target would make the archive the project itself.
    if (path_contains(folder.native(), actual.native()))
        return AppError::other("归档目标不能是项目目录本身或它的子目录");

    struct stat info {};
    // lstat reports a link itself, so even one that leads to a directory reaches the refusal
    // below.
    if (::lstat(actual.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return actual;
        return AppError::io(errno);
    }
    if (S_ISDIR(info.st_mode))
        return actual;
    if (S_ISLNK(info.st_mode))
        return AppError::other("实际归档目录不能是符号链接，请选择安全的目标目录");
    return AppError::other("实际归档目标已存在，但它不是目录");
}

}  // namespace kelvarin::core::archive
