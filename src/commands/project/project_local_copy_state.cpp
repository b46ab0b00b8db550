#include "commands/project/project_local_copy_state.hpp"

#include "core/device/disk_elsewhere.hpp"
#include "core/device/disk_not_connected.hpp"
#include "tasks/project/project_trash_paths.hpp"

namespace kelvarin::commands {

Result<std::string> project_local_copy_state(const store::ProjectRecord& record, bool root_exists)
{
    if (root_exists)
        return std::string("present");
    if (record.root_state == "trashed")
        return std::string("cleaned");
    if (record.root_state == "trashing")
        return std::string("cleanupInterrupted");
    // Gone with its disk, which brings it back: not a folder gone without explanation. A disk that is
    // there at another folder is told so, never as not connected.
    if (core::device::disk_elsewhere(record.project.root_path))
        return std::string("diskElsewhere");
    if (core::device::away_disk_name(record.project.root_path))
        return std::string("diskNotConnected");
    if (record.ownership_registry_version == 0)
        return std::string("legacyUnknown");
    // A cleanup renames the root to its quarantine before the move to the Trash: a quarantine
    // beside the missing root means the cleanup stopped between the two.
    if (record.root_state == "owned" && record.root_id && !record.root_id->empty()) {
        auto paths = TRY(tasks::inspect_project_trash_paths(record.project.root_path, *record.root_id));
        if (paths.existing_quarantine)
            return std::string("cleanupInterrupted");
    }
    return std::string("missingUnexpectedly");
}

}  // namespace kelvarin::commands
