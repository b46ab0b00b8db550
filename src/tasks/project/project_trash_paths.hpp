#pragma once
// Where a project root goes while a cleanup moves it to the Trash: it is first renamed, inside
// its parent, to a quarantine name that says what it is and whose it is, so an interrupted
// cleanup can be recognised and finished or undone. An older build used a hidden name.

#include "result.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace kelvarin::tasks {

struct ProjectTrashPaths {
    // "<root name> — 凯林回收 — <root id>" beside the root, the name cut to fit 240 UTF-16 units.
    std::filesystem::path quarantine_path;
    // The quarantine of this root that exists now: the path above or ".kelvarin-trash-<root id>".
    std::optional<std::filesystem::path> existing_quarantine;
};

// Reads the disk only. Both quarantines existing at once is refused: which one holds the
// project cannot be told, and guessing could trash the wrong one.
Result<ProjectTrashPaths> inspect_project_trash_paths(const std::filesystem::path& root_path,
                                                      std::string_view root_id);

// Asks the Trash, before anything is released, whether it will take `directory` (the root or its
// quarantine). A volume without a usable Trash is refused with why and what to do, while the
// project still owns its folder; releasing first would leave it half-removed on every retry.
Result<void> ensure_trash_takes_project_directory(const std::filesystem::path& directory);

}  // namespace kelvarin::tasks
