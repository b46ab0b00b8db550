#pragma once
// What a local archive of a project contains: every regular file of the project folder except
// the application's own top-level metadata directory (and the companion file exFAT keeps for
// it), minus the user's exclusions. The same list, without exclusions, is what the cleanup of
// the local copy compares with the archive's manifest.

#include "core/pipeline/copy_plan.hpp"
#include "result.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace kelvarin::core::archive {

// The planned files (relative text as source and destination, modification time, size), sorted
// by relative text in byte order. Links and special files are neither followed nor listed. The
// walk reads each directory completely and closes it before descending, so a deep tree never
// holds more than one directory open. An exclusion (backslashes read as slashes, leading and
// trailing slashes trimmed, one of only slashes ignored) leaves out the path itself and
// everything beneath it, byte for byte.
Result<pipeline::PlannedFiles> archive_files(const std::filesystem::path& project_folder,
                                             const std::vector<std::string>& excludes);

// A relative path as archive lists and manifests name it: components joined with "/", invalid
// UTF-8 replaced.
std::string relative_string(const std::filesystem::path& relative);

}  // namespace kelvarin::core::archive
