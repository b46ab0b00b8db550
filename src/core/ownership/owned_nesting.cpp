#include "core/ownership/owned_nesting.hpp"

#include "core/ownership/owner_marker_files.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/fs/stable_directory_guard.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <sys/stat.h>
#include <system_error>

namespace kelvarin::core {

namespace {

bool is_metadata_directory_name(std::string_view name)
{
    constexpr std::string_view kName = kOwnerMetadataDirectory;
    if (name.size() != kName.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kName[i])
            return false;
    }
    return true;
}

AppError walk_failure(const std::filesystem::path& where, const std::error_code& error)
{
    return AppError::other(fmt::format("IO error for operation on {}: {}", where.native(), error.message()));
}

}  // namespace

Result<void> ensure_no_owned_ancestor(const std::filesystem::path& path, std::string_view label)
{
    auto normalized = TRY(normalize_owned_path(path, label));
    for (auto ancestor = normalized.parent_path();; ancestor = ancestor.parent_path()) {
        struct stat info {};
        if (::lstat(ancestor.c_str(), &info) != 0) {
            if (errno != ENOENT)
                return AppError::io(errno);
        } else if (!S_ISDIR(info.st_mode)) {
            return AppError::other(fmt::format("{}经过了无法验证的上级路径，已停止操作", label));
        } else if (TRY(directory_has_owner_marker(ancestor))) {
            return AppError::other(fmt::format("{}位于另一个项目、归档或备份目录内部，不能互相嵌套", label));
        }
        if (ancestor == ancestor.root_path())
            return {};
    }
}

Result<void> ensure_no_nested_owned_directories(const std::filesystem::path& path, std::string_view label)
{
    auto root = TRY(require_existing_real_directory(path, label));
    std::error_code error;
    // Links are not followed, and mounted volumes beneath are walked like any directory: an
    // owned directory there would be released with this one all the same.
    std::filesystem::recursive_directory_iterator walk(root, std::filesystem::directory_options::none, error);
    if (error)
        return walk_failure(root, error);
    for (; walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
        if (error)
            return walk_failure(root, error);
        const auto& entry = *walk;
        auto status = entry.symlink_status(error);
        if (error)
            return walk_failure(entry.path(), error);
        if (!std::filesystem::is_directory(status))
            continue;
        // The root's own metadata (depth 0) is walked but is not a nested owned directory.
        if (walk.depth() >= 1 && is_metadata_directory_name(entry.path().filename().native()) &&
            TRY(directory_has_owner_marker(entry.path().parent_path())))
            return AppError::other(fmt::format("{}内部还包含另一个项目、归档或备份目录，不能继续危险操作", label));
    }
    if (error)
        return walk_failure(root, error);
    return {};
}

}  // namespace kelvarin::core
