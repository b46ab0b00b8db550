#pragma once
// A project root whose ownership has been released: pinned by its guard, carrying only its
// release record (and, during a cleanup, the cleanup lock). What may happen to it: a cleanup
// locks it, renames it to a quarantine name beside it (or back) and moves it to the user's
// Trash; or the cleanup is given up and the files stay. Every step first proves that the
// directory is still the released root on the same volume, with no active owner back in it.
//
// A step that changes the root takes the value and gives it back on success; on failure it is
// dropped (its descriptor closed) and the directory stays in the last state reached:
// released → locked → quarantined → in the Trash.

#include "core/ownership/owner_identity.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "core/release/release_volume_queries.hpp"
#include "result.hpp"

#include <filesystem>
#include <string>

namespace kelvarin::core {

class ReleasedProjectRoot {
public:
    // Takes the guard of a root just released as `owner` (a project-root owner) on the volume
    // `volume_identity`, and proves it released.
    static Result<ReleasedProjectRoot> adopt(std::filesystem::path path, ProjectOwner owner,
                                             std::string volume_identity, StableDirectoryGuard guard,
                                             const ReleaseVolumeQueries& volumes);

    ReleasedProjectRoot(ReleasedProjectRoot&&) noexcept = default;
    ReleasedProjectRoot& operator=(ReleasedProjectRoot&&) noexcept = default;

    const std::filesystem::path& path() const noexcept { return path_; }
    const ProjectOwner& owner() const noexcept { return owner_; }
    const std::string& volume_identity() const noexcept { return volume_identity_; }
    const StableDirectoryGuard& guard() const noexcept { return guard_; }
    bool cleanup_locked() const noexcept { return cleanup_locked_; }

    // Still this directory on this volume, released as the owner, no active marker back in it,
    // and the cleanup lock (when present) the owner's; a lock left by an interrupted cleanup is
    // accepted even when this value did not set it.
    Result<void> revalidate() const;

    // Installs the cleanup lock (an existing equal lock is kept).
    Result<ReleasedProjectRoot> lock_for_cleanup() &&;
    // Gives up the cleanup: removes this owner's cleanup lock; the release record and every file
    // stay.
    Result<void> finish_preserving_files() &&;
    // Renames the root to `target` in its own parent (exFAT fallback allowed); the root's own
    // path changes nothing.
    Result<ReleasedProjectRoot> quarantine_for_trash(const std::filesystem::path& target) &&;
    // Moves the root to the user's Trash and proves that the directory there is this root, on
    // the same volume, still holding its release record.
    Result<void> move_to_trash_safely() &&;

private:
    ReleasedProjectRoot(std::filesystem::path path, ProjectOwner owner, std::string volume_identity,
                        StableDirectoryGuard guard, VolumeIdentityResolver resolve_volume_identity)
        : path_(std::move(path)), owner_(std::move(owner)), volume_identity_(std::move(volume_identity)),
          guard_(std::move(guard)), resolve_volume_identity_(std::move(resolve_volume_identity))
    {
    }

    std::filesystem::path path_;
    ProjectOwner owner_;
    std::string volume_identity_;
    StableDirectoryGuard guard_;
    VolumeIdentityResolver resolve_volume_identity_;
    bool cleanup_locked_ = false;
};

}  // namespace kelvarin::core
