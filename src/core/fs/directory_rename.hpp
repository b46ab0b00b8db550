#pragma once
// Moving an owned directory to another name inside its own parent: a staged project root to its
// final name, a released project root to its quarantine name before the Trash, or back. The
// rename never replaces an existing entry. exFAT cannot rename without replacing, so where the
// caller allows it the quarantine falls back to checking that neither the target nor its
// AppleDouble companion exists and then renaming plainly; the fallback is not atomic against
// another process, but never replaces what was there when it looked.
//
// Refusals are Other errors; a failed check of a parent is the guard layer's error unchanged.

#include "platform/volumes/filesystem_type.hpp"
#include "result.hpp"

#include <filesystem>
#include <string_view>

namespace kelvarin::core {

// Renames `source` to `target`, which must lie in the same (canonical) parent directory, then
// flushes that parent. `types` says which file system the parent is on (tests pass an override
// to take the exFAT road on another volume).
Result<void> rename_directory_with_policy(
    const std::filesystem::path& source, const std::filesystem::path& target, bool exfat_fallback_allowed,
    const platform::FilesystemTypes& types = platform::system_filesystem_types());

// Succeeds only when nothing (of any type, a dangling link included) is named `name` in `dir`.
Result<void> ensure_rename_destination_absent(int dir, std::string_view name);

// True when the directory open at `dir` lies on an exFAT volume.
Result<bool> directory_handle_is_exfat(int dir,
                                       const platform::FilesystemTypes& types = platform::system_filesystem_types());

}  // namespace kelvarin::core
