#include "store/card_sessions/copied_files_ledger.hpp"

#include <optional>

namespace kelvarin::store {

Result<void> record_files(Connection& connection, std::string_view card_id, std::string_view session_id,
                          std::string_view copied_at, const std::vector<LedgerFile>& files)
{
    auto insert = TRY(connection.prepare(
        "INSERT OR IGNORE INTO copied_files (card_id, rel_path, size, mtime, xxh64, session_id, copied_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
    for (const auto& file : files) {
        TRY(insert.bind_all(card_id, file.rel_path, file.size, file.mtime, file.xxh64, session_id, copied_at));
        TRY(insert.run());
        insert.reset();
    }
    return {};
}

Result<std::vector<std::size_t>> known_files(Connection& connection, std::string_view card_id,
                                             std::span<const FileKeyView> keys)
{
    // One read transaction for the whole card: outside one, every look-up takes and drops the
    // catalogue's shared read lock, ten thousand times for a large card.
    std::optional<Transaction> reading;
    if (!connection.in_transaction())
        reading.emplace(TRY(connection.begin()));
    std::vector<std::size_t> known;
    // A card the ledger has never seen (every first plan of a card) answers from one look-up,
    // not one per file.
    auto any = TRY(connection.prepare("SELECT 1 FROM copied_files WHERE card_id = ?1 LIMIT 1"));
    TRY(any.bind_all(card_id));
    if (!TRY(any.step()))
        return known;
    auto query = TRY(
        connection.prepare("SELECT 1 FROM copied_files WHERE card_id = ?1 AND rel_path = ?2 AND size = ?3 AND mtime = ?4"));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        TRY(query.bind_all(card_id, keys[i].rel_path, keys[i].size, keys[i].mtime));
        if (TRY(query.step()))
            known.push_back(i);
        query.reset();
    }
    return known;
}

Result<std::optional<KnownFile>> first_known_file(Connection& connection, std::string_view card_id,
                                                  std::span<const FileKeyView> keys)
{
    std::optional<Transaction> reading;
    if (!connection.in_transaction())
        reading.emplace(TRY(connection.begin()));
    auto query = TRY(connection.prepare(
        "SELECT xxh64 FROM copied_files WHERE card_id = ?1 AND rel_path = ?2 AND size = ?3 AND mtime = ?4"));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        TRY(query.bind_all(card_id, keys[i].rel_path, keys[i].size, keys[i].mtime));
        if (TRY(query.step()))
            return std::optional<KnownFile>(KnownFile{i, TRY(query.optional_text(0))});
        query.reset();
    }
    return std::optional<KnownFile>();
}

}  // namespace kelvarin::store
