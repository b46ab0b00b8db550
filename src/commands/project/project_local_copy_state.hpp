#pragma once
// What the project page says about a project's local copy: there, cleaned up after an archive,
// caught in a cleanup that did not finish, away with its disk (or with its disk at another folder
// now), gone without explanation, or, for a
// project from before owned paths were recorded, gone with nothing to go by.

#include "result.hpp"
#include "store/projects/project_record.hpp"

#include <string>

namespace kelvarin::commands {

// "present", "cleaned", "cleanupInterrupted", "diskElsewhere", "diskNotConnected", "missingUnexpectedly" or
// "legacyUnknown". Looks on disk only for a missing root: whether its disk is there (the mount
// table, and the folder it was mounted on), and for an owned project the quarantine of a cleanup.
Result<std::string> project_local_copy_state(const store::ProjectRecord& record, bool root_exists);

}  // namespace kelvarin::commands
