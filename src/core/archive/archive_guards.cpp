/*
 * Compares the caller's paths with the pinned guards and turns a mismatch into an error the caller
 * must stop on. The state check goes from project root to archive target and ends with the storage
 * check, which can also be called alone. Nothing is cached between calls, so each result holds
 * only for the moment it was taken.
 */
#include "core/archive/archive_guards.hpp"

#include "core/fs/path_components.hpp"
#include "core/fs/stable_directory_guard.hpp"

namespace kelvarin::core::archive {

namespace fs = std::filesystem;

Result<void> revalidate_archive_storage(const ArchiveGuards& guards, const fs::path& project_folder,
                                        const fs::path& archive_dir)
{
    auto checked = guards.storage.revalidate(project_folder, {archive_dir}, *guards.facts);
    if (checked.is_error())
        return AppError::other("归档存储身份复核失败：" + checked.error().message());
    return {};
}

Result<void> revalidate_archive_state(const ArchiveGuards& guards, const fs::path& project_folder,
                                      const fs::path& archive_dir)
{
    auto folder = TRY(require_existing_real_directory(project_folder, "项目目录"));
    // The guard's revalidate() takes no path, so it cannot notice that the caller passed a
    // different folder; this comparison ties the two together first.
    if (!same_path_components(folder.native(), guards.root.path().native()))
        return AppError::other("归档源目录与项目身份不匹配");
    TRY(guards.root.revalidate());
    auto archive = TRY(require_existing_real_directory(archive_dir, "实际归档目录"));
    if (!same_path_components(archive.native(), guards.target.path().native()))
        return AppError::other("实际归档目录与持久身份不匹配");
    TRY(guards.target.revalidate());
    return revalidate_archive_storage(guards, project_folder, archive_dir);
}

Result<void> ensure_archive_not_cancelled(const std::atomic<bool>& cancel)
{
    // Acquire makes what the cancelling thread wrote before a release store of the flag visible
    // here.
    if (cancel.load(std::memory_order_acquire))
        return AppError::other("归档已取消，已完成的文件会保留");
    return {};
}

Result<void> full_sync_archive_target(const ArchiveGuards& guards, const fs::path& archive_dir)
{
    return guards.target.full_sync_at(archive_dir);
}

}  // namespace kelvarin::core::archive
