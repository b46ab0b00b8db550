#pragma once
// The record that lets a creation on a volume that cannot rename without replacing (exFAT)
// recognise its own root later: before the root directory is made in place, a small file beside
// it, ".kelvarin-create-<root id>.intent.json", names the project, root, path and volume. A run
// that finds a root directory at the path claims it only when this record matches; the file is
// never removed, so it stays beside the finished project.

#include "result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::core {

inline constexpr std::size_t kProjectCreationIntentMaxBytes = 16384;

struct ProjectCreationIntent {
    std::uint32_t schema_version = 1;
    std::string project_id;
    std::string root_id;
    std::string root_path;
    std::string volume_id;
    bool operator==(const ProjectCreationIntent&) const = default;
};

// Compact JSON, keys schemaVersion, projectId, rootId, rootPath, volumeId in that order.
std::string to_compact_json(const ProjectCreationIntent& intent);
// Keys in any order (unknown ones skipped, all five required) or the five values as an array.
Result<ProjectCreationIntent> parse_project_creation_intent(std::string_view text);

// The intent file of `root_id` beneath `parent`, or none when it does not exist.
Result<std::optional<ProjectCreationIntent>> read_project_creation_intent(const std::filesystem::path& parent,
                                                                          std::string_view root_id);
// Writes `expected` unless an equal intent is already there; another project's intent is refused.
Result<void> ensure_project_creation_intent(const std::filesystem::path& parent,
                                            const ProjectCreationIntent& expected);
// Before the row is activated: the intent must still be there and unchanged.
Result<void> verify_matching_project_creation_intent(const std::filesystem::path& parent,
                                                     const ProjectCreationIntent& expected);

}  // namespace kelvarin::core
