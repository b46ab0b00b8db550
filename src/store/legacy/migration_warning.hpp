#pragma once
// The warning a migration that could not finish leaves for the user: the file
// ".identifier-migration-warning.json" in the data directory, which survives restarts until a
// later start completes the migration (or the user resolves what needs a hand), and the text
// this run shows, which the page asks for once.

#include "result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::store::legacy {

inline constexpr std::string_view kMigrationWarningFileName = ".identifier-migration-warning.json";

struct MigrationWarningRecord {
    std::string detail;                  // the text shown to the user
    bool requires_manual_recovery = false;  // retrying at the next start cannot succeed alone
    bool operator==(const MigrationWarningRecord&) const = default;
};

// The record in `data_directory`, or none: a missing file silently, an unreadable or malformed
// one (both members are required; others are ignored) with a warning in the log.
std::optional<MigrationWarningRecord> read_migration_warning(const std::filesystem::path& data_directory);

// Replaces the record atomically (pretty JSON, members in the order above) and flushes it and
// the directory.
Result<void> write_migration_warning(const std::filesystem::path& data_directory, const MigrationWarningRecord& record);

// Removes the record; a missing file is success.
Result<void> clear_migration_warning(const std::filesystem::path& data_directory);

// The warning text of this run (managed state). It is settled at start-up and never changes
// afterwards, even when the file is removed meanwhile.
class MigrationWarning {
public:
    static constexpr std::string_view kManagedName = "MigrationWarning";
    explicit MigrationWarning(std::optional<std::string> text) : text_(std::move(text)) {}
    const std::optional<std::string>& text() const { return text_; }

private:
    std::optional<std::string> text_;
};

}  // namespace kelvarin::store::legacy
