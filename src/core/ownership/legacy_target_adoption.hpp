#pragma once
// Historical archive and backup directories of a project made by an older version, which the
// owned-path registry never recorded. The user names them when confirming an older project's
// targets; these operations recognise what such a directory is, and adopt the archive of a
// project whose local root is gone so that the archive becomes the project's anchor.

#include "core/ownership/directory_claim.hpp"
#include "core/ownership/owned_directory.hpp"
#include "core/ownership/owner_identity.hpp"
#include "core/ownership/target_ownership.hpp"
#include "result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::core {

enum class LegacyTargetKind { Archive, Backup };

// Which kind of historical target `dir` is, judged by the markers (current or released) of the
// project `root_owner` belongs to. A directory with markers of another project or root, of both
// kinds, of a project root, or with none at all is refused. Nothing is written.
Result<LegacyTargetKind> detect_legacy_owned_target_kind(const std::filesystem::path& dir,
                                                         const ProjectOwner& root_owner);

// Adopts the archive at `archive_dir` as the anchor of a project whose local root was cleaned
// up: its newest snapshot must be this project's finished archive and record the catalogue's
// root path; the root id comes from the catalogue, else from the archive's markers, else is
// new. The archive is then acquired through the registry steps (never created, no nesting
// checks). The project root's owner follows from the result's `source_project_owner`.
Result<OwnedArchiveTarget> acquire_confirmed_legacy_archive_without_local_root_with_claim(
    const std::filesystem::path& archive_dir, const std::string& project_id,
    const std::filesystem::path& catalogue_root_path, const std::optional<std::string>& catalogue_root_id,
    std::string_view expected_volume_id, const TargetClaimSteps& steps,
    const VolumeIdentityResolver& resolve_volume_identity);

}  // namespace kelvarin::core
