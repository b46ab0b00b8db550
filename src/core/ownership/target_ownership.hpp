#pragma once
// Acquiring ownership of an archive or backup target before anything is written into it. The
// acquisition decides whether the directory may be taken at all (nesting, conflicting roles,
// another project's markers, foreign content, a changed volume), makes it carry the project's
// identity (the shared marker through the directory claim, then the role marker) and ties the
// claim to the catalogue's owned-path registry through two steps the caller supplies: `begin`
// right before the directory is claimed on disk, `rollback` when that claim had to be withdrawn
// because user content appeared.
//
// Acquisition is idempotent: a directory that already carries the same owner's markers is
// accepted without writing, and one interrupted at any step is completed by the next attempt.
//
// The caller's order: storage preflight, reservation in the registry, the acquisition, then
// activation of the registry row.

#include "core/ownership/directory_claim.hpp"
#include "core/ownership/owned_directory.hpp"
#include "core/ownership/owner_identity.hpp"
#include "result.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::core {

// Starts the claim in the registry; answers the claim token (or nothing when no claim is pending).
using BeginClaimStep = std::function<Result<std::optional<std::string>>()>;
// Withdraws the registry's claim begun under the token.
using RollbackClaimStep = std::function<Result<void>(const std::optional<std::string>&)>;

struct TargetClaimSteps {
    BeginClaimStep begin;
    RollbackClaimStep rollback;
};

// `root_owner` is the project root's owner; the target carries the same project and root id in
// its own role. `expected_volume_id` is the identity the storage preflight recorded for the path.
// A missing directory is created.
Result<OwnedArchiveTarget> acquire_archive_target_ownership_with_claim(
    const std::filesystem::path& path, const ProjectOwner& root_owner, std::string_view expected_volume_id,
    const TargetClaimSteps& steps, const VolumeIdentityResolver& resolve_volume_identity);

// An archive target that must already exist, without registry steps (cleanup of a project's
// local copy checks its archive this way).
Result<OwnedArchiveTarget> acquire_existing_archive_target_ownership(
    const std::filesystem::path& path, const ProjectOwner& root_owner, std::string_view expected_volume_id,
    const VolumeIdentityResolver& resolve_volume_identity);

// `own`: what an earlier copy of the caller's left in the folder once it had lost it (a retry's
// reports of the copy it retries), which the claim does not count as content.
Result<OwnedBackupTarget> acquire_backup_target_ownership_with_claim(
    const std::filesystem::path& path, const ProjectOwner& root_owner, std::string_view expected_volume_id,
    const TargetClaimSteps& steps, const VolumeIdentityResolver& resolve_volume_identity, const OwnLeftovers& own = {});

// Read-only, before a copy is planned or started: whether the claim above would refuse `path` for
// its markers or its content. A folder that does not exist yet passes (the copy makes it); one
// holding anything but this project's markers, the program's own traces and `own` is refused with
// the user's words, so the preview never promises a backup the start would refuse.
Result<void> check_backup_target_claimable(const std::filesystem::path& path, const ProjectOwner& root_owner,
                                           const OwnLeftovers& own = {});

// An archive the user confirmed as a project's historical target: it must exist, and the
// nesting checks are not run (it predates them and may hold the project's own older layout).
Result<OwnedArchiveTarget> acquire_confirmed_legacy_archive_target_ownership_with_claim(
    const std::filesystem::path& path, const ProjectOwner& root_owner, std::string_view expected_volume_id,
    const TargetClaimSteps& steps, const VolumeIdentityResolver& resolve_volume_identity);

// A backup the user confirmed as a project's historical target: it must exist, the nesting
// checks are not run, and one an older version filled without markers is taken with its
// contents unexamined.
Result<OwnedBackupTarget> acquire_confirmed_legacy_backup_target_ownership_with_claim(
    const std::filesystem::path& path, const ProjectOwner& root_owner, std::string_view expected_volume_id,
    const TargetClaimSteps& steps, const VolumeIdentityResolver& resolve_volume_identity);

}  // namespace kelvarin::core
