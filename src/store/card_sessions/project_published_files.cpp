#include "store/card_sessions/project_published_files.hpp"

namespace kelvarin::store {

Result<PublishedTally> record_published_files(Connection& connection, std::string_view project_id,
                                              std::string_view session_id, std::string_view card_id,
                                              const std::vector<PublishedFile>& files)
{
    auto insert = TRY(connection.prepare("INSERT OR IGNORE INTO project_published_files (project_id, path, size, "
                                         "session_id) VALUES (?1, ?2, ?3, ?4)"));
    // Only a copy into this project counted the file in its totals: the ledger is the card's, and
    // the same card copied into another project counted nothing here.
    auto in_ledger = TRY(connection.prepare(
        "SELECT 1 FROM copied_files f JOIN copy_sessions s ON s.id = f.session_id WHERE f.card_id = ?1 AND "
        "f.rel_path = ?2 AND f.size = ?3 AND f.mtime = ?4 AND s.project_id = ?5"));
    PublishedTally tally;
    for (const auto& file : files) {
        TRY(insert.bind_all(project_id, file.path, file.size, session_id));
        TRY(insert.run());
        insert.reset();
        if (connection.changes() == 0)
            continue;
        if (file.found_in_place) {
            TRY(in_ledger.bind_all(card_id, file.card_key.rel_path, file.card_key.size, file.card_key.mtime, project_id));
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

Result<void> replace_with_counted_files(Connection& connection, std::string_view project_id,
                                        const std::vector<CountedFile>& files)
{
    TRY(connection.execute("DELETE FROM project_published_files WHERE project_id = ?1", project_id));
    // No session published these: the walk counted them. Two names one lossy text apart are one row.
    auto insert = TRY(connection.prepare("INSERT OR IGNORE INTO project_published_files (project_id, path, size, "
                                         "session_id) VALUES (?1, ?2, ?3, '')"));
    for (const auto& file : files) {
        TRY(insert.bind_all(project_id, file.path, file.size));
        TRY(insert.run());
        insert.reset();
    }
    return {};
}

}  // namespace kelvarin::store
