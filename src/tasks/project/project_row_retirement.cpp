/*
 * Takes a project out of the catalogue in two stages. First the identity worth keeping is read
 * from the projects and owned_paths rows into a RetiredOwner, with nothing written yet. Then a
 * single transaction stores that identity, sets the project's card-copy reports aside and deletes
 * its rows, the projects row last. The reading and copying have to come before the deletes, which
 * destroy what they draw on.
 */
#include "tasks/project/project_row_retirement.hpp"

#include "core/encoding/json.hpp"
#include "core/encoding/time_text.hpp"
#include "core/report/task_report.hpp"
#include "error.hpp"
#include "store/report/card_copy_reports.hpp"

#include <chrono>
#include <optional>

namespace kelvarin::tasks {

namespace {

// Text that is not UTF-8 (a path from an old catalogue) cannot be written as JSON.
Result<std::string> json_text(const core::OrderedJson& value)
{
    // A throw from the dump becomes an error that owner_to_retire passes on before any transaction
    // begins, so a project with such a path keeps all its rows.
    try {
        return value.dump();
    } catch (const std::exception& error) {
        return AppError::json(error.what());
    }
}

struct RetiredOwner {
    std::string root_id;
    std::string root_path;
    std::string known_paths_json;
};

// The identity to keep, or nothing when the row is gone or it need not be kept.
Result<std::optional<RetiredOwner>> owner_to_retire(store::Connection& connection, const std::string& project_id,
                                                    bool retire_always)
{
    auto row = TRY(connection.prepare(
        "SELECT root_id, root_path, ownership_registry_version FROM projects WHERE id = ?1"));
    TRY(row.bind_all(project_id));
    if (!TRY(row.step()))
        return std::optional<RetiredOwner>();
    auto root_id = TRY(row.optional_text(0));
    auto root_path = TRY(row.text(1));
    auto registry_version = TRY(row.int64(2));
    // Version 0 is kept whatever the flag says, while version 1, for example, is kept only with
    // `retire_always`. A NULL root id leaves no identity to keep, so the flag does not help there.
    if (!root_id || !(retire_always || registry_version == 0))
        return std::optional<RetiredOwner>();

    auto paths = TRY(connection.prepare(
        "SELECT role, path, volume_id FROM owned_paths WHERE project_id = ?1 ORDER BY role, path"));
    TRY(paths.bind_all(project_id));
    auto known = core::OrderedJson::array();
    while (TRY(paths.step())) {
        core::OrderedJson entry;
        entry["path"] = TRY(paths.text(1));
        entry["role"] = TRY(paths.text(0));
        auto volume_id = TRY(paths.optional_text(2));
        // An unknown volume is written as an explicit null, so each entry carries the same three
        // keys.
        entry["volumeId"] = volume_id ? core::OrderedJson(*volume_id) : core::OrderedJson(nullptr);
        known.push_back(std::move(entry));
    }
    return std::optional<RetiredOwner>(RetiredOwner{*root_id, root_path, TRY(json_text(known))});
}

// Opens no transaction of its own: the caller must hold one, or a failure halfway would leave some
// tables emptied and others not.
Result<void> delete_rows(store::Connection& connection, const std::string& project_id,
                         const std::optional<RetiredOwner>& owner)
{
    if (owner) {
        // Retiring the same project id again replaces the earlier identity, paths and time instead
        // of failing on the conflict.
        TRY(connection.execute(
            "INSERT INTO retired_project_owners (project_id, root_id, root_path, known_paths_json, retired_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(project_id) DO UPDATE SET root_id = excluded.root_id, "
            "root_path = excluded.root_path, known_paths_json = excluded.known_paths_json, "
            "retired_at = excluded.retired_at",
            project_id, owner->root_id, owner->root_path, owner->known_paths_json,
            core::format_rfc3339_local(std::chrono::system_clock::now())));
    }
    TRY(connection.execute("DELETE FROM project_group_memberships WHERE project_id = ?1", project_id));
    TRY(connection.execute("DELETE FROM owned_paths WHERE project_id = ?1", project_id));
    // The query is not limited to one project, hence the filter. It must run before this project's
    // copy_sessions rows are deleted below.
    for (const auto& report : TRY(store::report::card_copies(connection))) {
        if (report.project_id != project_id)
            continue;
        // Stored in the report record's own text, which the reports list reads back as it is.
        TRY(connection.execute("INSERT OR IGNORE INTO retired_copy_reports (id,project_id,report_json) VALUES (?1,?2,?3)",
                               report.attempt_id, project_id, core::report::task_report_json_text(report)));
    }
    TRY(connection.execute("DELETE FROM copy_sessions WHERE project_id = ?1", project_id));
    TRY(connection.execute("DELETE FROM projects WHERE id = ?1", project_id));
    return {};
}

}  // namespace

Result<void> delete_project_rows_with_retirement(store::Connection& connection, const std::string& project_id,
                                                 bool retire_always)
{
    // A missing projects row is no error here: the owner comes back empty and the deletes still
    // clear rows left under that id.
    auto owner = TRY(owner_to_retire(connection, project_id, retire_always));
    auto transaction = TRY(connection.begin());
    TRY(delete_rows(connection, project_id, owner));   // a failure rolls back as the transaction dies
    return transaction.commit();
}

}  // namespace kelvarin::tasks
