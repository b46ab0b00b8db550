/*
 * Asks core::device for a path's persistent volume identity, using the disk facts in `facts`,
 * which must not be null.
 */
#include "tasks/project/project_storage.hpp"

#include "core/device/storage_location.hpp"

namespace kelvarin::tasks {

Result<std::string> ProjectStorage::volume_identity(const std::filesystem::path& path, std::string_view label) const
{
    return core::device::persistent_volume_identity(path, label, *facts);
}

}  // namespace kelvarin::tasks
