#pragma once
// Where a project root is built before it is published at its final name: a hidden sibling in
// the root's parent, named after the root identity, so that an interrupted creation is found
// again by the same root id and never collides with another project's staging directory.

#include "result.hpp"

#include <filesystem>
#include <string_view>

namespace kelvarin::core {

inline constexpr std::string_view kProjectStagingPrefix = ".kelvarin-create-";

// The parent of `root` joined with ".kelvarin-create-" and `root_id` exactly as passed. Refused
// when the root id is not a UUID ("待创建项目的根身份无效") or the root has no parent
// ("项目根目录没有可用的父目录"). Nothing on disk is looked at.
Result<std::filesystem::path> project_creation_staging_path(const std::filesystem::path& root,
                                                            std::string_view root_id);

}  // namespace kelvarin::core

namespace kelvarin::core {

// A staging directory left by an earlier build on a volume that now takes the in-place road is
// harmless to leave beside the root only when it holds nothing of the user: at most an empty
// `.kelvarin` metadata directory and that directory's exFAT companion.
Result<bool> legacy_project_staging_is_pristine(const std::filesystem::path& staging);

}  // namespace kelvarin::core
