#pragma once
// Releasing the ownership of every directory a project owns (its root, its archive targets and
// its backup targets) before the catalogue forgets them or the root goes to the Trash. In each
// directory the active markers (the role marker, the shared owner and any claim) are replaced by
// the role's release record holding the same identity, so the directory no longer counts as
// owned yet is still recognisable as this project's released copy.
//
// Release runs in two phases. Preparation pins every directory, takes its volume identity and
// snapshot of markers, and proves they all name this project and one root identity; it writes
// nothing, so a refusal there leaves everything untouched. Then the directories are released one
// by one (archives, backups, the root last), each after proving it is still the directory and
// snapshot prepared. Every step is idempotent: after an interruption, the same call again passes
// over what was already released and finishes the rest. A directory whose markers disagree is
// never changed and stays for manual handling.
//
// Messages begin with the role's label ("要解除的项目目录", "要解除的归档目录", "要解除的备份目录").

#include "core/release/release_marker_snapshot.hpp"
#include "core/release/released_project_root.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "core/release/release_volume_queries.hpp"
#include "platform/volumes/filesystem_type.hpp"
#include "result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core {

// One archive or backup target to release, as the catalogue records it.
struct OwnedPathReleaseTarget {
    std::filesystem::path path;
    std::optional<std::string> volume_id;   // none for records older than volume identities
    bool owner_required = false;            // held as actively owned: a present directory needs an owner
    bool presence_required = false;         // must still exist at its recorded path
};

// One directory ready for release. The canonical path, the guard and the snapshot are all
// present (the directory exists) or all absent (it did not, and that was allowed).
struct PreparedOwnerRelease {
    std::filesystem::path path;
    std::string volume_identity;
    std::optional<std::filesystem::path> canonical_path;
    std::optional<StableDirectoryGuard> guard;
    std::optional<ReleaseMarkerSnapshot> snapshot;
    OwnerScope role = OwnerScope::ProjectRoot;
};

// The entry. The root flag is both requirements of the root. Answers the released root, or
// nullopt when the root does not exist or nothing was released (no root id given and no
// directory carries any marker).
Result<std::optional<ReleasedProjectRoot>> release_project_owned_paths(
    const std::filesystem::path& root, std::string_view project_id, const std::optional<std::string>& root_id,
    const std::optional<std::string>& root_volume_id, bool root_required,
    const std::vector<OwnedPathReleaseTarget>& archives, const std::vector<OwnedPathReleaseTarget>& backups,
    const ReleaseVolumeQueries& volumes, const platform::FilesystemTypes& types = platform::system_filesystem_types());

Result<PreparedOwnerRelease> prepare_owner_release(
    const std::filesystem::path& path, OwnerScope role, const std::optional<std::string>& expected_volume_id,
    bool owner_required, bool presence_required, const ReleaseVolumeQueries& volumes,
    const platform::FilesystemTypes& types = platform::system_filesystem_types());

// The canonical path of the real directory at `path`, or nullopt when nothing is there; refused
// when something else than a directory is there, and while its volume is not mounted unless
// `recorded_disk_there` (the disk the path was recorded on was found holding its place) for a path
// outside the media roots, whatever the folder that disk was kept mounted on shows.
Result<std::optional<std::filesystem::path>> existing_directory_for_owner_release(const std::filesystem::path& path,
                                                                                  std::string_view label,
                                                                                  const ReleaseVolumeQueries& volumes,
                                                                                  bool recorded_disk_there = false);

// For the road on which nothing is released: the prepared directory is unchanged.
Result<void> revalidate_prepared_owner_release(const PreparedOwnerRelease& prepared, const ReleaseVolumeQueries& volumes);

// Replaces the directory's active markers by its release record of `owner` (the owner in the
// directory's role). A directory without any marker is left as it is.
Result<void> release_prepared_directory_ownership(const PreparedOwnerRelease& prepared, const ProjectOwner& owner,
                                                  const ReleaseVolumeQueries& volumes);

// The released root held on, or nullopt when the root did not exist.
Result<std::optional<ReleasedProjectRoot>> into_released_project_root(PreparedOwnerRelease prepared_root,
                                                                      const ProjectOwner& identity,
                                                                      const ReleaseVolumeQueries& volumes);

// Read-only: true when the root at `root` carries the release record of this project and root
// id (and nothing that disagrees with it); false without a root id or without a release record.
Result<bool> has_matching_released_project_root(
    const std::filesystem::path& root, std::string_view project_id, const std::optional<std::string>& root_id,
    const platform::FilesystemTypes& types = platform::system_filesystem_types());

}  // namespace kelvarin::core
