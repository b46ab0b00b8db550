#pragma once
// Owner markers beneath a pinned directory: reading, installing and removing them relative to
// the guard's open descriptor, never through a path. A marker appears either complete or not at
// all, never replaces a marker that is there, and survives a crash in a state from which the
// next run either finishes the job or refuses with a clear text.
//
// One marker is installed in one of two ways, chosen per volume: through a temporary file and a
// no-replace rename where the volume can do that, or by creating the final name exclusively and
// recording the write's progress in the recovery record (owner_recovery_record.hpp) where it
// cannot (exFAT). Readers given an expected owner finish an interrupted exclusive install of
// that very owner, so reading and installing the same owner always converge.
//
// The guard itself is not revalidated by the readers: callers revalidate it before and after
// their own steps.

#include "core/ownership/owner_identity.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "result.hpp"

#include <optional>
#include <string_view>

namespace kelvarin::core {

// The validated owner in `marker_path`, or nullopt when it (or `.kelvarin`) is absent. With an
// expected owner the marker is opened read-write, and a half-written marker whose recovery
// record proves it is an unfinished install of that owner is completed and returned.
Result<std::optional<ProjectOwner>> read_owner_marker_expected_at_guard(const StableDirectoryGuard& guard,
                                                                        std::string_view marker_path,
                                                                        const std::optional<ProjectOwner>& expected);

// As above without an expected owner; a present owner must have `scope`.
Result<std::optional<ProjectOwner>> read_owner_marker_at_guard(const StableDirectoryGuard& guard,
                                                               std::string_view marker_path, OwnerScope scope);
// As above with an expected owner passed on.
Result<std::optional<ProjectOwner>> read_expected_owner_marker_at_guard(const StableDirectoryGuard& guard,
                                                                        std::string_view marker_path,
                                                                        OwnerScope scope,
                                                                        const ProjectOwner& expected);

// Refuses a directory that carries `marker_path` (the role marker of another role).
Result<void> reject_conflicting_owner_marker_at_guard(const StableDirectoryGuard& guard,
                                                      std::string_view marker_path, OwnerScope scope);

// Why a directory whose shared marker is gone is no longer written to.
inline constexpr std::string_view kDirectoryOwnerMarkerMissing = "目录的共享身份标记已丢失，已停止写入";
// The directory's shared identity must still be `owner`.
Result<void> revalidate_directory_owner_at_guard(const StableDirectoryGuard& guard, const ProjectOwner& owner);

// Removes `marker_path` only while it holds `expected`; an absent marker is nothing to remove.
// The name is unlinked only after proving it is still the file whose content was checked.
Result<void> remove_matching_owner_marker_at_guard(const StableDirectoryGuard& guard, std::string_view marker_path,
                                                   const ProjectOwner& expected);

}  // namespace kelvarin::core
