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

// What became of the project folder when its volume's Trash refused it, as the refusal says it.
enum class FolderWithoutTrash {
    StillOwned,      // asked before anything changed: the folder is the project's owned root
    PutBack,         // an earlier run had released it; it is back under its own name and owner
    LeftReleased,    // an earlier run had released it; it stays released where it is
};

// The answer for a project whose volume keeps no usable Trash (`why`, the Trash's own refusal), asked
// before anything is released: what became of its folder at `directory` and what the user can do.
AppError project_folder_without_trash(const AppError& why, FolderWithoutTrash outcome,
                                      const std::filesystem::path& directory);

}  // namespace kelvarin::tasks
