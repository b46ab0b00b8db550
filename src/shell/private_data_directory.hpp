#pragma once
// The data directory holds the catalogue, the log and the launch address (which opens the
// page's session): it is this user's alone. Created 0700, and tightened at every start, since
// earlier runs created it and its files with the process umask (0755 and 0644).

#include "result.hpp"

#include <filesystem>

namespace kelvarin::shell {

// Creates the directory 0700 (or makes it so), then tightens its files.
Result<void> make_data_directory_private(const std::filesystem::path& data_directory);
// Takes group and other access away from the files directly in the data directory and in its
// logs folder. Files a library creates with its own mode (the catalogue) are tightened again
// once they exist.
void tighten_data_files(const std::filesystem::path& data_directory);

}  // namespace kelvarin::shell
