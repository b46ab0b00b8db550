#pragma once
// The questions about the volume beneath an owned directory that releasing and trashing it ask.
// They are answered by the volume layer (mount table, disk facts, media roots); engines take
// them as values so that tests can answer them for directories in a temp dir.

#include "core/directory_claim.hpp"

#include <filesystem>
#include <functional>

namespace kelvarin::core {

struct VolumeQueries {
    // The persistent identity of the volume holding the path (or its nearest existing ancestor).
    VolumeIdentityResolver persistent_volume_identity;
    // True for a path on a mounted volume's directory, which must be recorded with its volume.
    std::function<bool(const std::filesystem::path&)> path_requires_volume_identity;
    // False only for a path on a volume directory whose volume is not mounted now.
    std::function<bool(const std::filesystem::path&)> mount_available_for_path;
};

}  // namespace kelvarin::core
