#pragma once
// The folder tree of a project root with the files and bytes beneath each folder, for the
// project page, and the root's own totals, which the detail read stores with the project.
//
// The walk is read-only and follows no symbolic link; the project's metadata directory at the
// root (and its AppleDouble companion on volumes without extended attributes) is left out.
// There is no limit on depth or size, so it must run without the catalogue lock.

#include "models/project.hpp"
#include "result.hpp"
#include "store/card_sessions/project_published_files.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kelvarin::commands {

struct ProjectTreeScan {
    std::vector<models::DirectoryNode> directory_tree;   // the root's subdirectories
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;
    // Every file counted, by its path relative to the root: the totals stored from this walk count
    // exactly these, so a copy that later finds one of them in place does not count it again.
    std::vector<store::CountedFile> files;
};

// A root that is not a directory (or cannot be looked at) gives an empty tree and zero counts.
// The first unreadable directory or vanished entry fails the whole walk: no partial tree. So does a
// folder anywhere beneath the root (its metadata directory included) that holds another owned
// directory, refused as `core::ensure_no_nested_owned_directories` refuses it.
Result<ProjectTreeScan> scan_project(const std::filesystem::path& root);

// One directory's node, its subdirectories walked in order of their lower-cased names.
Result<models::DirectoryNode> scan_directory(const std::filesystem::path& directory,
                                             const std::filesystem::path& root);

}  // namespace kelvarin::commands
