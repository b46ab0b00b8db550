#pragma once
// The start-up road to the catalogue: the earlier identifier's data is migrated once, the
// directory whose catalogue is opened is chosen (the earlier one in place while the migration
// has not brought it over), and the warning of an unfinished migration is settled.

#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace kelvarin::store::legacy {

struct OpenedCatalogue {
    Connection connection;
    // Where kelvarin.db was opened.
    std::filesystem::path directory;
    // Where presets.json is loaded from and saved to: the data directory, except while the
    // earlier catalogue is used in place and the earlier presets have not been brought over (a
    // conflict or a failed copy); then they are the earlier directory's, only read, so that the
    // program itself never changes a file the migration still has to compare.
    std::filesystem::path presets_directory;
    bool presets_read_only = false;
    // The text the page shows this run (the managed `MigrationWarning`).
    std::optional<std::string> migration_warning;
};

// Creates the data directory, migrates (only when `migrate`, the current identifier's road) and
// opens the catalogue. Fails only when the data directory cannot be created or its own catalogue
// cannot be opened; every other problem becomes the warning.
Result<OpenedCatalogue> open_catalogue_with_migration(const std::filesystem::path& data_directory, bool migrate);

}  // namespace kelvarin::store::legacy
