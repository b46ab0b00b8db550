/*
 * Adds one row per copied file through a single prepared statement.
 */
#include "store/copied_files_ledger.hpp"

namespace kelvarin::store {

// Opens no transaction: rows inserted before a failure stay unless the caller rolls back.
Result<void> record_files(Connection& connection, std::string_view card_id, std::string_view session_id,
                          std::string_view copied_at, const std::vector<LedgerFile>& files)
{
    // A row that conflicts with a kept one is skipped without error.
    auto insert = TRY(connection.prepare(
        "INSERT OR IGNORE INTO copied_files (card_id, rel_path, size, mtime, xxh64, session_id, copied_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
    for (const auto& file : files) {
        TRY(insert.bind_all(card_id, file.rel_path, file.size, file.mtime, file.xxh64, session_id, copied_at));
        TRY(insert.run());
        // SQLite refuses new bindings until a stepped statement is reset.
        insert.reset();
    }
    return {};
}

}  // namespace kelvarin::store
