#pragma once
// Builds the folder tree of a project's creation plan beneath its root. Folders that already
// exist are kept and completed, so a creation interrupted halfway runs the same tree again
// without harm. Camera placeholder folders (and everything below them) are not made here: a
// camera's folders appear when its first files are copied.

#include "models/preset.hpp"
#include "result.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

namespace kelvarin::core {

// Opens `directory` without following a link and builds the tree beneath it.
Result<void> create_tree(const std::filesystem::path& directory, const std::vector<models::PresetNode>& nodes,
                         std::string_view lang);

// The same beneath an open directory descriptor, depth first in list order. Each folder is
// flushed, and so is the folder holding it, before the next one is made.
Result<void> create_tree_at(int directory, const std::vector<models::PresetNode>& nodes, std::string_view lang);

}  // namespace kelvarin::core
