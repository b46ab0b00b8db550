#pragma once
// The one-time copy of the earlier identifier's data into the current data directory: the three
// small settings files and the catalogue. It copies and never moves, so the earlier directory
// stays intact as a fallback, and it never replaces a file of the data directory. It runs only
// while the data directory has no catalogue, and the catalogue is installed last, so a data
// directory that holds one has everything the migration brings.

#include "result.hpp"

#include <filesystem>
#include <string_view>

namespace kelvarin::store::legacy {

// Copies "presets.json", ".window-state.json" and "settings.json" (regular files only; links
// are not followed) and then a consistent copy of kelvarin.db (VACUUM INTO) from the earlier
// data directory. A file present in both directories with other bytes is a migration conflict,
// unless an earlier start brought that very earlier file over (the data directory's file is then
// the program's own later state); the catalogue is not copied behind a failed or conflicting
// file. The first error is answered; the other files are still tried.
Result<void> migrate_legacy_identifier_data(const std::filesystem::path& data_directory);

// Whether the earlier directory's file `name` needs nothing more from the data directory: there
// is none (no regular file), or the migration brought exactly its present bytes over. Only then
// may the program write its own state of that file in the data directory.
bool is_brought_over(const std::filesystem::path& data_directory, std::string_view name);

// The directory whose catalogue is opened: the data directory when it holds kelvarin.db;
// otherwise, when `use_earlier` and the earlier data directory holds one, that directory (the
// earlier catalogue is used in place); otherwise the data directory.
std::filesystem::path select_catalogue_dir(const std::filesystem::path& data_directory, bool use_earlier);

// Removes the temporary files an interrupted migration left in the data directory. Runs before
// every migration, also when the catalogue is there already: a crash between installing the
// catalogue and removing its temporary name would otherwise leave a whole copy behind for good.
void remove_stale_migration_files(int data_directory);

}  // namespace kelvarin::store::legacy
