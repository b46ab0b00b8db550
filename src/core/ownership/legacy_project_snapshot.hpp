#pragma once
// Recognising directories written by older versions of the application, before owner markers
// existed. Such a directory carries no marker, but it does carry the project's snapshot (the
// project record as JSON) in `.kelvarin/project-snapshots` or in the older single file
// `.kelvarin/project.json`. A non-empty directory without markers may be taken over only when
// its newest snapshot names the same project and records this very directory as the project's
// root or archive. Nothing here writes.

#include "result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::core {

// The members of a project snapshot that identify it; every other member is ignored.
struct LegacyProjectIdentity {
    std::string id;
    std::string root_path;                    // empty when the snapshot has none
    std::string status;                       // empty when the snapshot has none; "archived" marks a finished archive
    std::optional<std::string> archive_path;
};

// Reads those members from snapshot bytes: "id" is required, a key given twice or a value of the
// wrong type is refused (a Json error).
Result<LegacyProjectIdentity> parse_legacy_project_identity(std::string_view bytes);

// The bytes of the newest snapshot of the directory, or nothing when it has none. Older
// generations are never consulted, even when the newest cannot be read.
Result<std::optional<std::string>> read_latest_project_snapshot_bytes(const std::filesystem::path& dir,
                                                                      std::string_view label);

enum class LegacySnapshotKind { ProjectRoot, Archive };

// Refuses unless the newest snapshot of `dir` belongs to `project_id` and records `dir` itself
// (compared in canonical form) as the project's root, or as its finished archive.
Result<void> require_matching_legacy_project_snapshot(const std::filesystem::path& dir, std::string_view project_id,
                                                      LegacySnapshotKind kind);

}  // namespace kelvarin::core
