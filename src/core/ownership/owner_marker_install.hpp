#pragma once
// Installing one owner marker beneath a pinned directory. Afterwards the marker holds exactly
// `owner`; a marker that already holds it is left as it is (nothing is written), and a marker
// of another owner is never overwritten ("目录已被另一个项目抢先认领").
//
// Two installers of the same marker exclude each other through the file system alone: the
// no-replace rename (or the exclusive create) lets one win, and the loser reads the winner's
// marker.

#include "core/ownership/owner_identity.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "result.hpp"

#include <string_view>

namespace kelvarin::core {

// Chooses the way by the guard's volume (atomic rename or exclusive create); a volume that
// supports neither, or an SMB share, is refused with the Io error of that choice.
Result<void> install_owner_marker_at_guard(const StableDirectoryGuard& guard, std::string_view marker_path,
                                           const ProjectOwner& owner);

}  // namespace kelvarin::core
