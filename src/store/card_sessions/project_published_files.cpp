#include "store/card_sessions/project_published_files.hpp"

namespace kelvarin::store {

Result<PublishedTally> record_published_files(Connection& connection, std::string_view project_id,
                                              std::string_view session_id, std::string_view card_id,
                                              const std::vector<PublishedFile>& files)
{
    auto insert = TRY(connection.prepare("INSERT OR IGNORE INTO project_published_files (project_id, path, size, "
                                         "session_id) VALUES (?1, ?2, ?3, ?4)"));
    auto in_ledger = TRY(connection.prepare(
        "SELECT 1 FROM copied_files WHERE card_id = ?1 AND rel_path = ?2 AND size = ?3 AND mtime = ?4"));
    PublishedTally tally;
    for (const auto& file : files) {
        TRY(insert.bind_all(project_id, file.path, file.size, session_id));
        TRY(insert.run());
        insert.reset();
        if (connection.changes() == 0)
            continue;
        if (file.found_in_place) {
            TRY(in_ledger.bind_all(card_id, file.card_key.rel_path, file.card_key.size, file.card_key.mtime));
            const bool counted_before = TRY(in_ledger.step());
            in_ledger.reset();
            if (counted_before)
                continue;
        }
        ++tally.files;
        tally.bytes += file.size;
    }
    return tally;
}

}  // namespace kelvarin::store
