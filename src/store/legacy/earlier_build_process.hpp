#pragma once
// Whether a process of the earlier build runs, asked of the system rather than of its socket:
// a process of this user (other than this one) that holds the earlier catalogue open is one
// writing it, which is exactly what must not happen beside this build.

#include <filesystem>

namespace kelvarin::store::legacy {

// False when the earlier data directory has no catalogue or nobody holds it open.
bool legacy_instance_running(const std::filesystem::path& earlier_data_directory);

}  // namespace kelvarin::store::legacy
