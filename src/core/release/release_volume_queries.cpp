/*
 * Binds the three volume questions of a release to the device layer, each lambda forwarding its
 * arguments unchanged, so callers depend on the struct and can be given other answers.
 */
#include "core/release/release_volume_queries.hpp"

#include "core/device/storage_location.hpp"
#include "core/device/volume_queries.hpp"

namespace kelvarin::core {

ReleaseVolumeQueries system_release_volume_queries()
{
    return {
        [](const std::filesystem::path& path, std::string_view label) {
            return device::persistent_volume_identity(path, label);
        },
        [](const std::filesystem::path& path) { return device::path_requires_volume_identity(path); },
        [](const std::filesystem::path& path) { return device::mount_available_for_path(path); },
    };
}

}  // namespace kelvarin::core
