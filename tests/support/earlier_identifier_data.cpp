/*
 * Fills a data directory with JSON files and a catalogue, and reads project ids back from a
 * catalogue file. Writing goes through init_db, so the insert has to fit the schema that it sets
 * up; reading opens the given file directly and read-only.
 */
#include "support/earlier_identifier_data.hpp"

#include "store/catalogue/db.hpp"
#include "support/test_support.hpp"

namespace kelvarin::testing {

void write_catalogue_with_projects(const std::filesystem::path& directory, const std::vector<std::string>& project_ids)
{
    auto connection = store::init_db(directory);
    ASSERT_OK(connection);
    for (const auto& id : project_ids) {
        // ?1 serves as both id and name: "p1" gives a project named "p1" at "/projects/p1". Bound
        // values let an id contain quotes.
        ASSERT_OK(connection->execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, "
            "total_bytes, total_files, created_at) "
            "VALUES (?1, ?1, '2026-01-01', ?2, 'builtin-video', '视频', 'video', 'active', 0, 0, "
            "'2026-01-01T09:00:00+08:00')",
            id, "/projects/" + id));
    }
    // Moves what the write-ahead log holds into the database file and empties the log, so the
    // catalogue file alone carries the projects.
    ASSERT_OK(connection->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
}

void prepare_earlier_directory(const std::filesystem::path& directory, const std::vector<std::string>& project_ids,
                               const EarlierFiles& files)
{
    std::filesystem::create_directories(directory);
    write_file(directory / "presets.json", files.presets);
    write_file(directory / ".window-state.json", files.window_state);
    write_file(directory / "settings.json", files.settings);
    write_catalogue_with_projects(directory, project_ids);
}

std::vector<std::string> project_ids_in(const std::filesystem::path& catalogue)
{
    std::vector<std::string> ids;
    auto connection = store::Connection::open(catalogue, store::OpenMode::ReadOnly);
    if (connection.is_error())
        return ids;
    auto rows = connection->prepare("SELECT id FROM projects ORDER BY id");
    if (rows.is_error())
        return ids;
    while (true) {
        auto more = rows->step();
        // The error is tested first because *more is valid only on success; an error ends the loop
        // just as the last row does.
        if (more.is_error() || !*more)
            break;
        ids.push_back(rows->text(0).value());
    }
    return ids;
}

}  // namespace kelvarin::testing
