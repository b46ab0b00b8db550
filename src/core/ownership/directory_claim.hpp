#pragma once
// Claiming a directory before the application writes its first file into it: the shared
// identity marker `.kelvarin/directory-owner.json` is installed holding the owner. A directory
// that holds nothing yet is claimed in two steps through the provisional marker
// `.kelvarin/directory-claim.json`, so that user content created while the claim is being made
// is noticed and the claim rolled back instead of taking the user's files over.
//
// Every step is durable, so an interrupted claim is resumed by the next claim of the same owner;
// a claim or owner of another owner refuses. Nothing of the user's is ever moved or deleted:
// the claim only writes and removes its own two markers.

#include "core/ownership/owner_claim_emptiness.hpp"
#include "core/ownership/owner_identity.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "result.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kelvarin::core {

// Installs the directory-owner marker of `owner` at once, whatever else the directory holds (the
// emptiness test is the caller's choice). A directory already owned by `owner` is accepted and a
// leftover claim of it removed; a directory holding only `owner`'s provisional claim resumes the
// interrupted empty-directory claim.
Result<void> claim_directory_owner_at_guard(const StableDirectoryGuard& guard, const ProjectOwner& owner);

// The two-step claim of a directory that must be empty (but for `own`, the caller's own
// leftovers: owner_claim_emptiness.hpp). Content found after the provisional marker is durable
// rolls the claim back: OwnerClaimRolledBack "目录在首次认领前出现了用户内容，已停止认领", and the
// directory is as before but for an empty `.kelvarin`.
Result<void> claim_empty_directory_owner_at_guard(const StableDirectoryGuard& guard, const ProjectOwner& owner,
                                                  const OwnLeftovers& own = {});

// How the persistent identity text of the volume holding a path is worked out (the volume UUID,
// or "network:" + server/share).
using VolumeIdentityResolver =
    std::function<Result<std::string>(const std::filesystem::path& path, std::string_view label)>;

// Refuses (label + "所在卷与预检记录不一致，已停止认领") a directory whose volume is not the one
// recorded at preflight, so that a directory whose disk changed meanwhile is never claimed. The
// guard is revalidated at `path` before and after the look.
Result<void> ensure_guard_volume_identity(const StableDirectoryGuard& guard, const std::filesystem::path& path,
                                          std::string_view recorded_identity, std::string_view label,
                                          const VolumeIdentityResolver& resolve_volume_identity);

}  // namespace kelvarin::core
