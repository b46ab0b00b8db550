/*
 * Lists projects from the catalogue and registers the commands for projects, their lifecycle and
 * their groups. In a list, a row that fails to read or enrich becomes an entry of its own, while a
 * failure of the query itself fails the list. The handlers mostly convert arguments and results
 * around functions defined elsewhere. Commands that act on an existing project's lifecycle also
 * pass on the operation gate; resuming a creation takes its lease here and must let go of the
 * catalogue before the preset lookup and the folder work.
 */
#include "commands/project/project.hpp"

#include "commands/project/project_cleanup.hpp"
#include "commands/project/project_creation.hpp"
#include "commands/project/project_detail.hpp"
#include "commands/project/project_folders_answer.hpp"
#include "commands/project/project_groups.hpp"
#include "commands/project/project_legacy_confirmation.hpp"
#include "commands/project/project_lifecycle.hpp"
#include "commands/project/project_removal.hpp"
#include "commands/project/project_staged_creation.hpp"
#include "commands/registry/db_work.hpp"
#include "core/log.hpp"
#include "models/project_group.hpp"
#include "store/catalogue/db.hpp"
#include "store/presets/presets.hpp"
#include "store/projects/project_enrichment.hpp"
#include "store/projects/project_record.hpp"
#include "tasks/detached_thread.hpp"
#include "tasks/detail_reads.hpp"
#include "tasks/operation_gate.hpp"

#include <fmt/format.h>
#include <sqlite3.h>
#include <optional>
#include <string>

namespace kelvarin::commands {

// Must stay ahead of the registrations below: a specialisation has to be declared before the first
// use that would instantiate the template.
template <>
struct ArgumentTraits<CreateProjectInput> {
    static constexpr std::string_view kType = "CreateProjectInput";
    static Result<CreateProjectInput> read(const core::Json& value, shell::Application&)
    {
        return read_create_project_input(value);
    }
};

namespace {

// Joins the two steps that can fail for a single row into one Result. The loop in list_with can
// then inspect the failure; a TRY written directly in that loop would return from the whole list
// instead.
Result<models::Project> listed_project(const store::Statement& row, store::ProjectEnrichment& enrichment)
{
    auto project = TRY(store::read_project(row));
    TRY(enrichment.enrich(project));
    return project;
}

// No paging: the dashboard shows every project at once. A row that does not read (a value of the
// wrong kind, a token this build does not know, text that another tool wrote) is logged and
// listed under its id: it must not take the wrangler's whole list with it.
Result<std::vector<models::ListedProject>> list_with(store::Connection& connection, std::string_view condition_and_order)
{
    // The condition is pasted into the SQL unbound, so it must be fixed text and never a value
    // from the page. The column list has to keep the id first, because the fallback for unreadable
    // rows takes it from column 0.
    auto rows = TRY(connection.prepare(
        fmt::format("SELECT {} FROM projects\n         {}", store::kProjectListColumns, condition_and_order)));
    // Prepared once and reused for each row. A failure here is not tied to a single row, so it
    // fails the whole list.
    auto enrichment = TRY(store::ProjectEnrichment::prepare(connection));
    std::vector<models::ListedProject> projects;
    // A failed step ends the list with an error, unlike a failed row: without a working cursor
    // there is no next row to go on to.
    while (TRY(rows.step())) {
        auto project = listed_project(rows, enrichment);
        if (project.has_value()) {
            projects.emplace_back(project.release_value());
            continue;
        }
        // The id is fetched from the row itself, since no project came out of it, and before the
        // next step moves the cursor on. If the second of three rows fails, the answer holds
        // project, unreadable entry, project, in query order.
        models::UnreadableProject unreadable{rows.display_text(0), project.error().message()};
        core::log_target("kelvarin_lib::commands::project")
            ->error("项目记录 {} 无法读取：{}", unreadable.id, unreadable.reason);
        // Moved only after the log line above has used its id and reason.
        projects.emplace_back(std::move(unreadable));
    }
    return projects;
}

}  // namespace

Result<std::vector<models::ListedProject>> list_projects_in_connection(store::Connection& connection)
{
    // Tests the opposite of the recycled list's condition, so a row is in exactly one of the two
    // lists.
    return list_with(connection, "WHERE recycled_at IS NULL ORDER BY created_at DESC");
}

Result<std::vector<models::ListedProject>> list_recycled_projects_in_connection(store::Connection& connection)
{
    // The second key settles ties: of two projects with the same recycled_at, the one created
    // later comes first.
    return list_with(connection, "WHERE recycled_at IS NOT NULL ORDER BY recycled_at DESC, created_at DESC");
}

void register_project_commands(CommandRegistry& registry)
{
    using Db = State<store::Db>;
    using core::OrderedJson;
    using models::project_organization_to_json;

    // Both lists go through run_db_read, as does the organization listing further down; the
    // commands that change groups use run_db_blocking instead.
    registry.implement("list_projects", [](Db db) -> Result<OrderedJson> {
        return models::project_list_to_json(TRY(run_db_read(*db, list_projects_in_connection)));
    });
    registry.implement("list_recycled_projects", [](Db db) -> Result<OrderedJson> {
        return models::project_list_to_json(TRY(run_db_read(*db, list_recycled_projects_in_connection)));
    });

    registry.implement("create_project", [](State<store::PresetStore> presets, Db db,
                                            CreateProjectInput input) -> Result<OrderedJson> {
        // A store that cannot answer passes on its own error; an answer without a preset becomes
        // preset_not_found. Both end the command before the catalogue is touched.
        auto preset = TRY(presets->get(input.preset_id));
        if (!preset)
            return AppError::preset_not_found();
        return models::project_to_json(TRY(create_project_with_preset(*db, *preset, input)));
    });

    // Holding the project's exclusive lease throughout; the preset store is read between two
    // catalogue steps, never inside one, and the folder work runs apart from the shared writer.
    registry.implement("resume_project_creation", [](State<tasks::ProjectOperationGate> gate,
                                                     State<store::PresetStore> presets, Db db,
                                                     std::string id) -> Result<OrderedJson> {
        // Looked at before the lease: a look waiting out its deadline must not hold the project.
        TRY(ensure_project_root_answers(*db, id));
        // Kept in a named local so that it lasts until the handler returns, past the folder work
        // below. When the lease is refused, the command ends here with that error.
        auto lease = TRY(gate->try_exclusive(id, tasks::ProjectOperationGate::kResumeProjectCreation));
        std::string preset_id;
        {
            // The block bounds the catalogue lock: at its end the statement goes first, then the
            // connection, and only the copied preset_id remains. Without it, the lock would still
            // be held during the preset lookup and the folder work.
            auto connection = TRY(db->lock());
            auto statement = TRY(connection->prepare("SELECT preset_id FROM projects WHERE id = ?1"));
            TRY(statement.bind_all(id));
            // No row means that no project has this id, which is reported as a database error
            // instead of going on with an empty preset id.
            if (!TRY(statement.step()))
                return AppError::db(SQLITE_NOTFOUND, "Query returned no rows");
            preset_id = TRY(statement.text(0));
        }
        // Not checked for a missing preset, unlike in create_project: the result is passed on as
        // it is, and the resuming function gets to decide what a preset that is gone means for a
        // half-made project.
        auto current = TRY(presets->get(preset_id));
        return models::project_to_json(TRY(run_db_apart_from_writer(*db, [&](store::Connection& connection) {
            return resume_project_creation_with_current_preset_in_connection(connection, id, current);
        })));
    });

    // Synchronous, on the thread that dispatches commands.
    registry.implement("complete_project", [](State<tasks::ProjectOperationGate> gate, Db db,
                                              std::string id) -> Result<OrderedJson> {
        // Answers the project as JSON, where the trash, restore, cleanup, confirm, purge and
        // delete commands below answer null on success.
        return models::project_to_json(TRY(complete_project(*gate, *db, id)));
    });
    registry.implement("trash_project", [](State<tasks::ProjectOperationGate> gate, Db db,
                                           std::string id) -> Result<OrderedJson> {
        TRY(trash_project(*gate, *db, id));
        return OrderedJson(nullptr);
    });
    registry.implement("restore_project", [](State<tasks::ProjectOperationGate> gate, Db db,
                                             std::string id) -> Result<OrderedJson> {
        TRY(restore_project(*gate, *db, id));
        return OrderedJson(nullptr);
    });

    registry.implement("cleanup_project", [](State<tasks::ProjectOperationGate> gate, Db db,
                                             std::string id) -> Result<OrderedJson> {
        TRY(cleanup_project(*gate, *db, id));
        return OrderedJson(nullptr);
    });
    registry.implement("confirm_legacy_owned_paths",
                       [](State<tasks::ProjectOperationGate> gate, Db db, std::string id, bool confirmed_all,
                          std::optional<std::vector<std::string>> extra_paths,
                          std::optional<bool> confirmed_removed) -> Result<OrderedJson> {
                           // An omitted confirmed_removed counts as false, so leaving it out never
                           // confirms a removal. A call with only an id and confirmed_all = true
                           // gives {id, true, {}, false}.
                           LegacyConfirmationRequest request{std::move(id), confirmed_all, {},
                                                             confirmed_removed.value_or(false)};
                           // Omitted paths and an empty list end up the same: the request keeps
                           // its empty list.
                           if (extra_paths)
                               request.extra_historical_paths = std::move(*extra_paths);
                           TRY(confirm_legacy_owned_paths(*gate, *db, request));
                           return OrderedJson(nullptr);
                       });
    registry.implement("purge_recycled_project", [](State<tasks::ProjectOperationGate> gate, Db db, std::string id,
                                                    bool delete_root) -> Result<OrderedJson> {
        // This flag and keep_files of delete_project are named in opposite senses: true here
        // speaks for deleting, true there for keeping. A value carried from one call to the other
        // has to be inverted.
        TRY(purge_recycled_project(*gate, *db, id, delete_root));
        return OrderedJson(nullptr);
    });
    registry.implement("delete_project", [](State<tasks::ProjectOperationGate> gate, Db db, std::string id,
                                            bool keep_files) -> Result<OrderedJson> {
        TRY(delete_project(*gate, *db, id, keep_files));
        return OrderedJson(nullptr);
    });

    // The read runs through the limiter, shared by every request for the project, on a thread of
    // its own: a walk stuck on a share that stopped answering costs only that thread. This request
    // only waits for it, a bounded time, and answers its own copy.
    registry.implement("get_project_detail", [](State<tasks::ProjectDetailReads> reads,
                                                Db db, std::string id) -> Result<OrderedJson> {
        // The read may outlast this request, whose wait is bounded, so the job owns what it uses:
        // a shared handle on the database and its own copy of the id. Capturing either by
        // reference would leave the job with dangling references once the handler returned.
        auto shared_db = db.shared();
        auto detail = TRY(reads->read(
            id, [shared_db, id] { return read_project_detail(*shared_db, id); },
            [](std::function<void()> job) { (void)tasks::start_detached_thread("kelvarin-detail", std::move(job)); }));
        return models::project_detail_to_json(*detail);
    });

    registry.implement("list_project_organization", [](Db db) -> Result<OrderedJson> {
        return project_organization_to_json(TRY(run_db_read(*db, list_project_organization_in_connection)));
    });
    registry.implement("create_project_group", [](Db db, std::string name) -> Result<OrderedJson> {
        // The lambda may capture the arguments by reference, here and in the group commands below,
        // because the answer is built from its result before the handler returns.
        return project_organization_to_json(TRY(run_db_blocking(
            *db, [&](store::Connection& connection) { return create_project_group_in_connection(connection, name); })));
    });
    registry.implement("rename_project_group", [](Db db, std::string group_id, std::string name) -> Result<OrderedJson> {
        return project_organization_to_json(TRY(run_db_blocking(*db, [&](store::Connection& connection) {
            return rename_project_group_in_connection(connection, group_id, name);
        })));
    });
    registry.implement("move_project_to_group",
                       [](Db db, std::string project_id, std::optional<std::string> group_id) -> Result<OrderedJson> {
                           // An absent group id travels on as an empty optional, so it stays
                           // distinct from an empty string.
                           return project_organization_to_json(
                               TRY(run_db_blocking(*db, [&](store::Connection& connection) {
                                   return move_project_to_group_in_connection(connection, project_id, group_id);
                               })));
                       });
    registry.implement("delete_project_group", [](Db db, std::string group_id) -> Result<OrderedJson> {
        return project_organization_to_json(TRY(run_db_blocking(*db, [&](store::Connection& connection) {
            return delete_project_group_in_connection(connection, group_id);
        })));
    });
}

}  // namespace kelvarin::commands
