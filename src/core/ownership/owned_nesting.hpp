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

// One directory's part of that check, for a walk that lists every directory anyway (the project's
// count) and so need not walk again: `directory` lies beneath the checked one, and `subdirectory` is
// the name of a directory its listing holds. Refuses when that is its metadata directory and
// `directory` carries an owner marker.
Result<void> ensure_not_an_owned_directory(const std::filesystem::path& directory, std::string_view subdirectory,
                                           std::string_view label);

// The check beneath `directory`, which itself lies beneath the checked one, so that its own
// metadata directory counts too: for such a walk's subtree that it does not list itself.
Result<void> ensure_no_owned_directories_within(const std::filesystem::path& directory, std::string_view label);

}  // namespace kelvarin::core
