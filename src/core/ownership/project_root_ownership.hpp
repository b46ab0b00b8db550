#pragma once
// Acquiring ownership of a project root: the directory is pinned, checked against nesting and
// other roles' markers, made to carry the project's shared marker and its project-owner marker,
// and returned as an `OwnedProjectRoot`. A root already carrying the project's markers is
// accepted without writing; one whose markers were partly lost is completed. The root's record
// lives in the projects table, so there is no registry step and no volume check here: the caller
// compares the root's volume with the one recorded for the project.

#include "core/ownership/owned_directory.hpp"
#include "result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::core {

// Takes the existing root of a project. With the catalogue's `root_id` (a project of this
// version) the directory must carry that identity in a marker; without one (a project of an
// older version) its newest snapshot must name the project and this directory, and the identity
// found in its markers, or a new root id, is used.
Result<OwnedProjectRoot> acquire_project_root_ownership_with_policy(const std::filesystem::path& path,
                                                                    const std::string& project_id,
                                                                    const std::optional<std::string>& root_id,
                                                                    bool check_nesting);

// Takes a root under a given identity when a project creation is finished, or when a project
// record is detached from its files. A directory without the project's markers must be empty
// but for the application's own metadata.
Result<OwnedProjectRoot> create_project_root_ownership_with_id(const std::filesystem::path& path,
                                                               const std::string& project_id,
                                                               const std::string& root_id);

// Whether the stored creation plan of a project whose root has not been built yet may still be
// replaced: nothing is at the root path, and its staging directory is missing or holds nothing
// but the application's own metadata.
Result<bool> pending_creation_can_refresh_plan(const std::filesystem::path& root_path, std::string_view root_id);

}  // namespace kelvarin::core
