#include "store/network_tasks/network_task_reserve.hpp"

#include "core/disproved/disproved_verdicts.hpp"
#include "core/encoding/time_text.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/log.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/network_tasks/network_tasks.hpp"
#include "store/owned_paths/owned_path_topology.hpp"

#include <fmt/format.h>

#include <map>
#include <optional>

namespace kelvarin::store::network_tasks {

namespace {

constexpr std::string_view kProjectChanged = "项目已删除、源根改变或仍有未解决的拷卡任务，不能恢复 NAS 归档";

}  // namespace

Result<void> validate_project(Connection& connection, const core::nas::NetworkPlan& plan)
{
    auto statement = TRY(connection.prepare(
        "SELECT EXISTS(SELECT 1 FROM projects WHERE id=?1 AND root_id=?2 AND root_path=?3 AND root_volume_id=?4 "
        "AND root_state='owned' AND recycled_at IS NULL AND status IN ('active','completed')) "
        "AND NOT EXISTS(SELECT 1 FROM copy_sessions WHERE project_id=?1 AND status IN "
        "('interrupted','running','queued','copying','verifying','writingMhl','ejecting'))"));
    // A source path that is not UTF-8 can never equal a stored root path.
    std::optional<std::string> source_path;
    if (core::is_valid_utf8(plan.source_path))
        source_path = plan.source_path;
    TRY(statement.bind_all(plan.binding.project_id.hyphenated(), plan.binding.source_root_id.hyphenated(), source_path,
                           plan.source_volume_id));
    if (!TRY(statement.step()) || TRY(statement.int64(0)) == 0)
        return AppError::other(std::string(kProjectChanged));
    return {};
}

Result<void> reserve(Connection& connection, const core::nas::NetworkPlan& plan)
{
    TRY(core::nas::validate(plan));
    auto text = TRY(core::nas::write_plan_json(plan));
    const auto project_id = plan.binding.project_id.hyphenated();
    const auto root_path = core::nas::target_path(plan);

    auto transaction = TRY(connection.begin_immediate());
    TRY(validate_project(connection, plan));
    // The target parent was resolved to its canonical path when the plan was made; resolving it
    // again here would touch the share while the catalogue lock is held, and a share that stops
    // answering would then stop every catalogue user.
    TRY(ensure_normalized_owned_path_topology(connection, project_id, OwnedPathScope::ArchiveTarget, root_path));
    TRY(connection.execute(
        "INSERT INTO network_archive_tasks (attempt_id,project_id,root_id,target_path,plan_json,plan_sha256,state,"
        "created_at,project_name) VALUES (?1,?2,?3,?4,?5,?6,'queued',?7,(SELECT name FROM projects WHERE id=?2))",
        plan.binding.attempt_id.hyphenated(), project_id, plan.binding.archive_root_id.hyphenated(), root_path, text,
        hash(text), core::now_rfc3339_utc()));
    TRY(transaction.commit());
    return {};
}

Result<void> requeue(Connection& connection, std::string_view attempt_id)
{
    auto transaction = TRY(connection.begin_immediate());
    auto task = TRY(load(connection, attempt_id));
    TRY(validate_project(connection, task.plan));
    TRY(connection.execute(
        "INSERT INTO network_archive_runs (report_key,attempt_id,run_sequence,plan_json,plan_sha256,state,error,"
        "receipt_json,created_at,started_at,finished_at,project_name)\n"
        "      SELECT attempt_id || '#' || run_sequence,attempt_id,run_sequence,plan_json,plan_sha256,state,error,"
        "receipt_json,created_at,started_at,finished_at,project_name\n"
        "      FROM network_archive_tasks WHERE attempt_id=?1 AND state IN ('interrupted','failed','cancelled','verified')",
        std::string(attempt_id)));
    auto changed = TRY(connection.execute(
        "UPDATE network_archive_tasks SET state='queued',run_id=NULL,error=NULL,receipt_json=NULL,"
        "run_sequence=run_sequence+1,created_at=?2,started_at=NULL,finished_at=NULL,updated_at=datetime('now') "
        "WHERE attempt_id=?1 AND state IN ('interrupted','failed','cancelled','verified')",
        std::string(attempt_id), core::now_rfc3339_utc()));
    if (changed != 1)
        return conflict();
    TRY(transaction.commit());
    return {};
}

namespace {

// The end's sentence for a copy set aside in the archive root whose record does not read, naming the
// set-aside and the file it was as they can be shown.
constexpr std::string_view kDamagedSetAside =
    "校验不符的副本记录损坏，已原样保留：归档文件夹里另存到一旁的“{}”（原为“{}”）。要继续归档，请先修复这条记录（例如从备份恢复程序的数据库）";

// The files set aside in the archive roots of the attempts `scope` selects, each as its end names
// them ("；" before each), by attempt.
Result<std::map<std::string, std::string>> set_aside_in(Connection& connection, std::string_view scope,
                                                        std::string_view key)
{
    auto statement = TRY(connection.prepare(fmt::format(
        "SELECT network_archive_tasks.attempt_id,d.rel_path,d.set_aside_as FROM network_archive_tasks "
        "JOIN disproved_copies d ON {} WHERE {} AND d.set_aside_made=1 AND d.set_aside_as IS NOT NULL "
        "ORDER BY d.rowid",
        proof_in_archive_root("network_archive_tasks"), scope)));
    if (scope.find("?1") != std::string_view::npos)
        TRY(statement.bind_all(key));
    std::map<std::string, std::string> notes;
    TRY(read_each_row(
        statement,
        [&](const Statement& row) -> Result<void> {
            notes[TRY(row.text(0))] += "；" + core::disproved::set_aside_text(TRY(row.text(1)), TRY(row.text(2)), false,
                                                                             core::disproved::SourceWords::Folder);
            return {};
        },
        // A record of a set-aside that does not read is named as such in its attempt's end: the run
        // did set a copy aside there, and what it was is not known.
        [&](const Statement& row, const AppError& error) {
            core::log_target("kelvarin_lib::store::network_tasks")
                ->error("NAS 归档 {} 的归档文件夹里另存到一旁的校验不符副本，其记录无法读取，已原样保留：{}",
                        row.display_text(0), error.message());
            notes[row.display_text(0)] += "；" + fmt::format(kDamagedSetAside, row.display_text(2), row.display_text(1));
        }));
    return notes;
}

// Ends the attempts `scope` selects (?1 is `key`, an attempt's or a run's id, which may be
// unused): a re-check of a verified archive returns to verified with the receipt of the run
// before it, saying `recheck_reason`, unless a re-hash proved a copy wrong in its root since; any
// other run becomes `ended` (interrupted or cancelled), saying `reason` and naming each file set
// aside in its root (noted as it was moved, so a run that ended without storing its end still names
// it). One transaction, so no attempt is seen between the two.
Result<std::int64_t> end_unfinished(Connection& connection, std::string_view scope, std::string_view key,
                                    std::string_view reason, std::string_view recheck_reason,
                                    std::string_view ended = "interrupted")
{
    // The run before the attempt's current one, as requeue kept it.
    constexpr std::string_view kPrevious =
        "r.attempt_id=network_archive_tasks.attempt_id AND r.run_sequence=network_archive_tasks.run_sequence-1";
    auto transaction = TRY(connection.begin_immediate());
    auto restored = TRY(connection.execute(
        fmt::format("UPDATE network_archive_tasks SET state='verified',run_id=NULL,error=?2,"
                    "receipt_json=(SELECT r.receipt_json FROM network_archive_runs r WHERE {0}) "
                    "WHERE {1} AND EXISTS(SELECT 1 FROM network_archive_runs r WHERE {0} AND r.state='verified' "
                    "AND r.receipt_json IS NOT NULL) AND NOT EXISTS(SELECT 1 FROM disproved_copies d WHERE {2})",
                    kPrevious, scope, proof_in_archive_root("network_archive_tasks")),
        key, std::string(kRecheckUnfinishedPrefix) + std::string(recheck_reason)));
    const auto set_aside = TRY(set_aside_in(connection, scope, key));
    auto interrupted = TRY(connection.execute(
        fmt::format("UPDATE network_archive_tasks SET state='{}',run_id=NULL,error=?2 WHERE {}", ended, scope),
        key, reason));
    for (const auto& [attempt_id, notes] : set_aside)
        TRY(connection.execute("UPDATE network_archive_tasks SET error=error || ?2 WHERE attempt_id=?1", attempt_id,
                               notes));
    TRY(transaction.commit());
    return restored + interrupted;
}

}  // namespace

std::string proof_in_archive_root(std::string_view task)
{
    return fmt::format("(CAST(d.root AS TEXT)={0}.target_path OR CAST(d.found_by AS TEXT)={0}.attempt_id)", task);
}

Result<void> mark_queued_interrupted(Connection& connection, std::string_view attempt_id, std::string_view message)
{
    TRY(end_unfinished(connection, "attempt_id=?1 AND state='queued'", attempt_id, message, message));
    return {};
}

Result<std::int64_t> mark_unfinished_runs(Connection& connection)
{
    return end_unfinished(connection, "state IN ('queued','running')", "",
                          "程序在 NAS 归档进行中退出，已写入的文件保留，可继续归档", "程序在重新校验进行中退出");
}

Result<void> mark_given_up(Connection& connection, std::string_view run_id, std::string_view reason,
                           std::string_view recheck_reason)
{
    TRY(end_unfinished(connection, "run_id=?1 AND state='running'", run_id, reason, recheck_reason, "cancelled"));
    return {};
}

}  // namespace kelvarin::store::network_tasks
