#pragma once
// Writes a copy of a project's catalogue record into its root (or its archive copy) as a new
// numbered generation beneath `.kelvarin/project-snapshots`, so the directory can be recognised
// as this project long after the catalogue lost it. A generation is never replaced: each write
// claims the next free number by exclusive create, and a writer that finds a newer generation
// than its own after writing tries again above it. `.kelvarin/project.json` is created once,
// with the first content written after it went missing, for readers of older builds.

#include "core/ownership/owned_directory.hpp"
#include "models/project.hpp"
#include "platform/volumes/filesystem_type.hpp"
#include "result.hpp"

#include <filesystem>

namespace kelvarin::core {

// `root` must already exist; its metadata and generation directories are made when missing.
Result<void> write_project_snapshot_at_existing_root(
    const models::Project& project, const std::filesystem::path& root,
    const platform::FilesystemTypes& types = platform::system_filesystem_types());

// The same into the root held for `project`, refused unless the root is this project's and
// the project's recorded path still leads to it.
Result<void> write_project_snapshot_to_owned_root(const models::Project& project, const OwnedProjectRoot& root);

// The same into the archive copy held for `project`.
Result<void> write_project_snapshot_to_owned_archive(const models::Project& project,
                                                     const OwnedArchiveTarget& archive);

}  // namespace kelvarin::core
