#pragma once
// Resolving user-chosen paths before anything is written: a pre-check that a relative path
// does not pass through a symbolic link, and the canonical form under which owned directories
// are registered and compared for nesting. Both look at the file system and never change it;
// a missing tail is the normal case for them.

#include "result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::core {

// `root` joined with the contained relative path `rel`, refused when the root itself or any
// existing part below it is a symbolic link. Missing parts are allowed. This is a pre-check
// only: the anchored opens refuse links again when the files are actually opened.
Result<std::filesystem::path> checked_join(const std::filesystem::path& root, std::string_view rel,
                                           std::string_view label);

// `root` joined with the contained relative path `rel` (held to the same form as by `checked_join`),
// without the walk for links: for a root pinned by a descriptor beneath which every open goes one
// name at a time without following a link, so that a link is refused where it is met. A transfer
// run's folders and files are opened so; a walk of each whole path from "/" ahead of them was most
// of the run's look-ups on a deep tree.
Result<std::filesystem::path> contained_join(const std::filesystem::path& root, std::string_view rel,
                                             std::string_view label);

// The absolute form of `path` (relative paths are taken from the working directory) with its
// nearest existing ancestor canonicalised (links resolved) and the missing remainder rebuilt
// lexically, so that `.` and `..` are gone. The result is text: a path that is not well-formed
// UTF-8 is refused rather than converted.
Result<std::filesystem::path> normalize_owned_path(const std::filesystem::path& path, std::string_view label);

// The parent directory and last component of `path`, judged lexically as written: trailing
// slashes are ignored, "/" and the empty path have no parent, a bare name's parent is ".". The
// name may still be "." or ".."; callers refuse those with `is_plain_name`.
struct ParentAndName {
    std::optional<std::filesystem::path> parent;
    std::string name;
};
ParentAndName split_parent_and_name(const std::filesystem::path& path);

// A name that stands for one entry of its directory: not empty, not "." or "..", no slash.
bool is_plain_name(std::string_view name);

}  // namespace kelvarin::core
