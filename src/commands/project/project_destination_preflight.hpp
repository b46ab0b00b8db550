#pragma once
// The check of the folder a project root is about to be created in (or resumed in): pinned by
// device and inode, named by its volume's persistent identity, and measured for how files can be
// published there without replacing anything. Staged creation holds it for the whole command
// and re-checks it before and after every write, so a disk swapped meanwhile stops the creation.

#include "core/fs/durability.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "result.hpp"
#include "tasks/project/project_storage.hpp"

#include <filesystem>
#include <string>

namespace kelvarin::commands {

struct ProjectDestinationPreflight {
    core::StableDirectoryGuard guard;   // the canonical parent folder, "项目上级目录"
    std::string volume_id;
    core::PublishStrategy strategy;

    // The parent is still the pinned folder, on the same volume.
    Result<void> revalidate(const std::filesystem::path& parent, const tasks::ProjectStorage& storage) const;
};

Result<ProjectDestinationPreflight> ensure_project_destination_supported(const std::filesystem::path& parent,
                                                                         const tasks::ProjectStorage& storage);

}  // namespace kelvarin::commands
