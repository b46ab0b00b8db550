#pragma once
// The catalogue's schema as SQL text. Every statement uses IF NOT EXISTS, so the same text runs
// on a new file, a current file and a file from an older build; what an older file lacks is
// added by the column migrations, which test for each column instead of keeping a version.

#include <span>
#include <string>
#include <string_view>

namespace kelvarin::store::schema {

// Every table, index and trigger of the catalogue except the notification outbox.
std::string_view catalogue_tables();
// The notification outbox and its index; run right after `catalogue_tables`.
std::string_view notification_outbox();

// One column that an older file may lack: "ALTER TABLE <table> ADD COLUMN <column> <declaration>",
// then `fill` (when there is one) to give the rows already there their value.
struct ColumnMigration {
    std::string_view table;
    std::string_view column;
    std::string_view declaration;
    std::string_view fill = {};
};
// In the order they must be applied.
std::span<const ColumnMigration> column_migrations();
// The statement that fills a column just added, ready to run.
std::string column_fill(const ColumnMigration& migration);

// Indexes and triggers on migrated columns: they can only be created once those columns exist.
std::string_view migrated_column_indexes();

}  // namespace kelvarin::store::schema
