#pragma once
// The questions about the volume beneath an owned directory that releasing and trashing it ask.
// The running system answers them from the mount table and the disk facts; tests answer them for
// directories in a temp dir.

#include "core/ownership/directory_claim.hpp"

#include <filesystem>
#include <functional>

namespace kelvarin::core {

struct ReleaseVolumeQueries {
    // The persistent identity of the volume holding the path (or its nearest existing ancestor).
    VolumeIdentityResolver persistent_volume_identity;
    // True for a path on a mounted volume's directory, which must be recorded with its volume.
    std::function<bool(const std::filesystem::path&)> path_requires_volume_identity;
    // False only for a path on a volume directory whose volume is not mounted now.
    std::function<bool(const std::filesystem::path&)> mount_available_for_path;
};

// The running system's answers.
ReleaseVolumeQueries system_release_volume_queries();

}  // namespace kelvarin::core
