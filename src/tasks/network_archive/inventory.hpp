#pragma once
// Which files of a project a NAS archive attempt copies: every regular file below the project
// root on the root's own file system, minus the program's metadata, Finder litter and the user's
// exclusions. The list is taken twice per preparation (before and after hashing) and again by
// every run, so a project that changed in between is noticed.

#include "core/cancel.hpp"
#include "result.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace kelvarin::tasks::network_archive {

// "/"-separated paths relative to `root`, sorted by their bytes. Never follows a link and never
// leaves the root's file system: a link, a mount point or a special file anywhere outside an
// excluded directory stops the listing with a message that names its path. Reads entries and
// metadata only, opens no file.
Result<std::vector<std::string>> inventory(const std::filesystem::path& root, const core::Cancel& cancel,
                                           const std::vector<std::string>& excludes);

}  // namespace kelvarin::tasks::network_archive
