#pragma once
// Two checks the project lifecycle runs before it treats a path as present or as gone. A link
// or a file where a project directory belongs is never taken for the directory, and a missing
// directory counts as removed only when the disk that held it is mounted and is the recorded one
// (an unplugged card must not look like a cleaned-up project).

#include "core/fs/real_directory_entry.hpp"
#include "result.hpp"
#include "tasks/project/project_storage.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::commands {

// True for a real directory, false when nothing is there. Anything else at the path (a symbolic
// link, even to a directory, a file) is refused with "<label>已被替换或不是真实目录"; a failing
// look is the Io error.
inline Result<bool> safe_project_directory_exists(const std::filesystem::path& path, std::string_view label)
{
    return core::real_directory_present(path, label);
}

// Succeeds only when the volume of the (missing) `path` is mounted and has the recorded identity.
Result<void> ensure_expected_volume_at_missing_path(const std::filesystem::path& path,
                                                    const std::optional<std::string>& expected_volume_id,
                                                    std::string_view label, const tasks::ProjectStorage& storage = {});

}  // namespace kelvarin::commands
