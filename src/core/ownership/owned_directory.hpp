#pragma once
// A directory the application writes into on a project's behalf, held as a pinned guard together
// with the owner whose markers it carries: the project root, a local archive target or the
// backup target of card copies. Copy, transfer, archive, NAS and project code hold one of these
// while they work and revalidate it before every step that writes, so that a directory that was
// moved, replaced, unmounted, re-claimed or tampered with meanwhile is never written into.
//
// Invariant of an object: when it was made (and at every successful revalidation) the directory
// carried the shared marker and its role marker, both holding `owner()`, and no role marker of
// another role. Nothing here writes, repairs or removes a marker.

#include "core/ownership/owner_identity.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "result.hpp"

#include <array>
#include <filesystem>
#include <string_view>

namespace kelvarin::core {

// What distinguishes the three kinds of owned directory.
struct OwnedDirectoryRole {
    OwnerScope scope;
    std::string_view role_marker;
    std::array<std::string_view, 2> refused_markers;   // the other roles' markers, in checking order
    std::array<OwnerScope, 2> refused_scopes;
    std::string_view label;                 // names the directory when a path is checked
    std::string_view path_differs;          // the path given no longer is the directory held
    std::string_view role_marker_missing;
    std::string_view role_marker_differs;
};

class OwnedDirectory {
public:
    OwnedDirectory(OwnedDirectory&&) noexcept = default;
    OwnedDirectory& operator=(OwnedDirectory&&) noexcept = default;

    const std::filesystem::path& path() const noexcept { return path_; }
    const ProjectOwner& owner() const noexcept { return owner_; }
    const StableDirectoryGuard& guard() const noexcept { return guard_; }

    // The path still leads to the pinned directory, which still carries the shared marker and
    // the role marker of `owner()` and no marker of another role.
    Result<void> revalidate() const;
    // As `revalidate`, after checking that `path` is a real directory whose canonical form is
    // the one held (callers pass the path they are about to write beneath).
    Result<void> revalidate_at(const std::filesystem::path& path) const;
    // The quick look between two full checks, cheap enough before every file a run publishes:
    // the shared marker and the role marker are still there beneath the pinned directory (their
    // content is what `revalidate` proves). A removed record fails with the text `revalidate`
    // gives for it.
    Result<void> records_still_there() const;

protected:
    OwnedDirectory(const OwnedDirectoryRole& role, std::filesystem::path path, ProjectOwner owner,
                   StableDirectoryGuard guard)
        : role_(&role), path_(std::move(path)), owner_(std::move(owner)), guard_(std::move(guard))
    {
    }
    // Revalidates at `path` and then forces the directory itself to stable storage (SMB refused).
    Result<void> full_sync_at(const std::filesystem::path& path) const;
    StableDirectoryGuard& mutable_guard() noexcept { return guard_; }
    void set_path(std::filesystem::path path) { path_ = std::move(path); }

private:
    const OwnedDirectoryRole* role_;
    std::filesystem::path path_;
    ProjectOwner owner_;
    StableDirectoryGuard guard_;
};

// Checks, for a read-only inspection, that the directory pinned by `guard` carries `owner` in its
// shared marker and in `role_marker` and no other role's marker. Nothing is completed or repaired.
Result<void> validate_owner_for_inspection(const StableDirectoryGuard& guard, const ProjectOwner& owner,
                                           std::string_view role_marker);

class OwnedProjectRoot : public OwnedDirectory {
public:
    static const OwnedDirectoryRole kRole;

    // The object for a directory just acquired: {canonical path, owner, guard}, refused unless
    // it revalidates. Only the acquisitions call this.
    static Result<OwnedProjectRoot> bind(std::filesystem::path canonical_path, ProjectOwner owner,
                                         StableDirectoryGuard guard);
    // Opens a project root to look at it without claiming anything.
    static Result<OwnedProjectRoot> open_for_inspection(const std::filesystem::path& path, std::string project_id,
                                                        std::string root_id);
    Result<void> revalidate_for_inspection(const std::filesystem::path& path) const;
    using OwnedDirectory::full_sync_at;

    // Moves a root built in a staging directory to `destination` in the same parent, never
    // replacing anything there, and answers it rebound to its new path. A root already at the
    // destination is answered unchanged. On failure the root is dropped; a directory already
    // moved stays at the destination.
    static Result<OwnedProjectRoot> publish_to(OwnedProjectRoot root, const std::filesystem::path& destination);

private:
    using OwnedDirectory::OwnedDirectory;
};

class OwnedArchiveTarget : public OwnedDirectory {
public:
    static const OwnedDirectoryRole kRole;

    static Result<OwnedArchiveTarget> bind(std::filesystem::path canonical_path, ProjectOwner owner,
                                           StableDirectoryGuard guard);
    // The owner of the project root the archive came from: same project and root id, scope
    // projectRoot. Used when an archive stands in for a cleaned-up root.
    ProjectOwner source_project_owner() const;
    using OwnedDirectory::full_sync_at;

private:
    using OwnedDirectory::OwnedDirectory;
};

class OwnedBackupTarget : public OwnedDirectory {
public:
    static const OwnedDirectoryRole kRole;

    static Result<OwnedBackupTarget> bind(std::filesystem::path canonical_path, ProjectOwner owner,
                                          StableDirectoryGuard guard);
    // Opens a backup target of the project `owner` belongs to, to look at it without claiming.
    static Result<OwnedBackupTarget> open_for_inspection(const std::filesystem::path& path, const ProjectOwner& owner);
    Result<void> revalidate_for_inspection(const std::filesystem::path& path) const;

private:
    using OwnedDirectory::OwnedDirectory;
};

}  // namespace kelvarin::core
