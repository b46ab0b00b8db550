#pragma once
// Owned directories never lie inside one another: a project root inside another project's
// archive, or a backup target that holds another project's root, could be released, cleaned up
// or trashed together with the other. These two checks look at the markers on disk; the
// catalogue's own check of registered paths is the registry's.

#include "result.hpp"

#include <filesystem>
#include <string_view>

namespace kelvarin::core {

// Refuses a path any of whose ancestors (the path itself excluded) carries an owner marker.
Result<void> ensure_no_owned_ancestor(const std::filesystem::path& path, std::string_view label);

// Refuses an existing directory anywhere beneath which (links not followed) lies a directory
// that carries an owner marker. The directory's own `.kelvarin` does not count.
Result<void> ensure_no_nested_owned_directories(const std::filesystem::path& path, std::string_view label);

}  // namespace kelvarin::core
