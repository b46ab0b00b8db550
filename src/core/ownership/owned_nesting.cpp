#include "core/ownership/owned_nesting.hpp"

#include "core/deadline_call.hpp"
#include "core/ownership/owner_marker_files.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "platform/volumes/smb_mounts.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace kelvarin::core {

namespace {

AppError walk_failure(const std::filesystem::path& where, const std::error_code& error)
{
    return AppError::other(fmt::format("IO error for operation on {}: {}", where.native(), error.message()));
}

}  // namespace

Result<void> ensure_no_owned_ancestor(const std::filesystem::path& path, std::string_view label)
{
    auto normalized = TRY(normalize_owned_path(path, label));
    // Above a share mounted through a FUSE client lies the client's list of servers and shares,
    // where every name looks like a folder. An unreadable mount table only means every ancestor
    // is looked at.
    auto mounts = platform::system_mount_table();
    for (auto ancestor = normalized.parent_path();; ancestor = ancestor.parent_path()) {
        bool storage = !mounts.has_value() || !platform::is_smb_client_listing(*mounts, ancestor);
        struct stat info {};
        if (!storage) {
            // no owner marker can lie there
        } else if (::lstat(ancestor.c_str(), &info) != 0) {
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

namespace {

// The walk of both: `start` is walked, and beneath it every directory's listing is looked at.
// `start_is_nested` says whether `start` itself lies beneath the directory the check is about,
// so that its own metadata directory counts.
Result<void> walk_for_nested_owned_directories(const std::filesystem::path& start, bool start_is_nested,
                                               std::string_view label)
{
    // Each directory is listed in full and closed before the walk goes deeper, so a tree
    // thousands of levels deep holds one listing open at a time, not one per level. Links are
    // not followed, and mounted volumes beneath are walked like any directory: an owned
    // directory there would be released with this one all the same.
    struct Pending {
        std::filesystem::path directory;
        bool nested = false;   // the walked directory's own metadata is not a nested owned directory
    };
    std::vector<Pending> pending{{start, start_is_nested}};
    while (!pending.empty()) {
        auto current = std::move(pending.back());
        pending.pop_back();
        std::vector<std::filesystem::path> subdirectories;
        std::error_code error;
        note_storage_progress(current.directory);   // a bounded walk goes on while each folder answers
        std::filesystem::directory_iterator listing(current.directory, error);
        if (error)
            return walk_failure(current.directory, error);
        for (; listing != std::filesystem::directory_iterator(); listing.increment(error)) {
            // The type the listing gave (no system call per entry); an lstat where the file
            // system gives none. A link is never taken for the directory it leads to.
            const bool directory = !listing->is_symlink(error) && !error && listing->is_directory(error);
            if (error)
                return walk_failure(listing->path(), error);
            if (directory)
                subdirectories.push_back(listing->path());
        }
        if (error)
            return walk_failure(current.directory, error);
        listing = {};
        for (auto& directory : subdirectories) {
            if (current.nested)
                TRY(ensure_not_an_owned_directory(current.directory, directory.filename().native(), label));
            pending.push_back({std::move(directory), true});
        }
    }
    return {};
}

}  // namespace

Result<void> ensure_not_an_owned_directory(const std::filesystem::path& directory, std::string_view subdirectory,
                                           std::string_view label)
{
    if (is_owner_metadata_directory_name(subdirectory) && TRY(directory_has_owner_marker(directory)))
        return AppError::other(fmt::format("{}内部还包含另一个项目、归档或备份目录，不能继续危险操作", label));
    return {};
}

Result<void> ensure_no_nested_owned_directories(const std::filesystem::path& path, std::string_view label)
{
    auto root = TRY(require_existing_real_directory(path, label));
    return walk_for_nested_owned_directories(root, false, label);
}

Result<void> ensure_no_owned_directories_within(const std::filesystem::path& directory, std::string_view label)
{
    return walk_for_nested_owned_directories(directory, true, label);
}

}  // namespace kelvarin::core
