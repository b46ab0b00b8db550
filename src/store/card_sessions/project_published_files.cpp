#include "store/card_sessions/project_published_files.hpp"

#include <algorithm>
#include <cstdint>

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
                                        std::vector<CountedFile> files)
{
    // A row that does not read as a path and a size names no file the walk could have counted.
    TRY(connection.execute("DELETE FROM project_published_files WHERE project_id = ?1 AND "
                           "(typeof(path) <> 'text' OR typeof(size) <> 'integer')",
                           project_id));
    // In the order of the rows' key (byte order, as SQLite compares text), so both are read once,
    // side by side. Two names one lossy text apart are one row: the first the walk found is kept.
    std::ranges::stable_sort(files, {}, &CountedFile::path);
    const auto [duplicates, end] = std::ranges::unique(files, {}, &CountedFile::path);
    files.erase(duplicates, end);

    // What differs is gathered first and written after the read: the rows are not changed under
    // a statement still reading them. Only the differences are held, so a recount of a folder
    // that did not change holds and writes nothing.
    std::vector<const CountedFile*> added;
    std::vector<const CountedFile*> resized;
    std::vector<std::int64_t> gone;
    auto recorded = TRY(connection.prepare(
        "SELECT rowid, path, size FROM project_published_files WHERE project_id = ?1 ORDER BY path"));
    TRY(recorded.bind_all(project_id));
    auto next = files.cbegin();
    while (TRY(recorded.step())) {
        const auto path = TRY(recorded.text_view(1));
        for (; next != files.cend() && next->path < path; ++next)
            added.push_back(&*next);
        if (next == files.cend() || next->path != path) {
            gone.push_back(TRY(recorded.int64(0)));
            continue;
        }
        if (TRY(recorded.int64(2)) != static_cast<std::int64_t>(next->size))
            resized.push_back(&*next);
        ++next;
    }
    recorded.reset();
    for (; next != files.cend(); ++next)
        added.push_back(&*next);

    auto remove = TRY(connection.prepare("DELETE FROM project_published_files WHERE rowid = ?1"));
    for (auto rowid : gone) {
        TRY(remove.bind_all(rowid));
        TRY(remove.run());
        remove.reset();
    }
    // No session published these: the walk counted them.
    auto update = TRY(connection.prepare(
        "UPDATE project_published_files SET size = ?3, session_id = '' WHERE project_id = ?1 AND path = ?2"));
    for (const auto* file : resized) {
        TRY(update.bind_all(project_id, file->path, file->size));
        TRY(update.run());
        update.reset();
    }
    auto insert = TRY(connection.prepare("INSERT INTO project_published_files (project_id, path, size, session_id) "
                                         "VALUES (?1, ?2, ?3, '')"));
    for (const auto* file : added) {
        TRY(insert.bind_all(project_id, file->path, file->size));
        TRY(insert.run());
        insert.reset();
    }
    return {};
}

}  // namespace kelvarin::store
