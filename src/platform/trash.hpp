#pragma once
// The user's Trash: the freedesktop Trash through GIO, which moves the entry into
// $XDG_DATA_HOME/Trash/files with its .trashinfo beside it (or into the Trash at the top of
// another volume). It does not say where the entry went: callers hold a descriptor of it and
// ask that.

#include "result.hpp"

#include <filesystem>

namespace kelvarin::platform {

// Moves `path` to the Trash. A refusal of the file manager (no Trash on that volume, no
// permission …) is the Trash error carrying its description.
Result<void> move_path_to_trash(const std::filesystem::path& path);

}  // namespace kelvarin::platform
