#pragma once
// The three pinned things a local archive works on, taken by its preparation and re-checked by
// its worker before every step: the storage snapshot of the project folder and the actual
// archive directory, the project root and the archive target. A volume swapped, a directory
// replaced or an owner marker changed while the archive runs stops it before the next write.

#include "core/device/copy_storage.hpp"
#include "core/ownership/owned_directory.hpp"
#include "result.hpp"

#include <atomic>
#include <filesystem>

namespace kelvarin::core::archive {

struct ArchiveGuards {
    device::CopyStorageGuard storage;
    OwnedProjectRoot root;
    OwnedArchiveTarget target;
    // Where volumes are looked up: the system's facts, or a test's fake disk tree.
    const platform::DiskFacts* facts = &platform::system_disk_facts();
};

// The storage snapshot still holds for the project folder and the one archive directory.
Result<void> revalidate_archive_storage(const ArchiveGuards& guards, const std::filesystem::path& project_folder,
                                        const std::filesystem::path& archive_dir);

// Both paths still lead to the pinned directories with their markers, and the storage holds.
Result<void> revalidate_archive_state(const ArchiveGuards& guards, const std::filesystem::path& project_folder,
                                      const std::filesystem::path& archive_dir);

// "归档已取消，已完成的文件会保留" once the attempt's cancel flag is set.
Result<void> ensure_archive_not_cancelled(const std::atomic<bool>& cancel);

// Forces the archive directory to stable storage (SMB refused), re-checking it before and after.
Result<void> full_sync_archive_target(const ArchiveGuards& guards, const std::filesystem::path& archive_dir);

}  // namespace kelvarin::core::archive
