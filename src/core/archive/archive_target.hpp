#pragma once
// Where a local archive of a project goes: the project folder is archived as a folder of the
// same name directly inside the target the user selected. Targets that would make the archive
// the project itself, put it inside the project, or write through a link are refused before
// anything is created.

#include "result.hpp"

#include <filesystem>

namespace kelvarin::core::archive {

// The actual archive directory for `project_folder` inside `selected_target`. It need not exist
// yet; when it does, it must be a real directory.
Result<std::filesystem::path> checked_archive_target(const std::filesystem::path& project_folder,
                                                     const std::filesystem::path& selected_target);

}  // namespace kelvarin::core::archive
