/*
 * Moves a project's catalogue row between active, completed and recycled. Each gated function
 * takes the lease, then the locked connection, and passes that connection to its _in_connection
 * counterpart, which takes neither itself and so relies on its caller holding both. The
 * counterparts look first, so that a refusal can say why, and then run a guarded UPDATE whose
 * count of changed rows has the last word.
 */
#include "commands/project/project_lifecycle.hpp"

#include "core/encoding/time_text.hpp"
#include "error.hpp"
#include "store/projects/project_record.hpp"

#include <chrono>

namespace kelvarin::commands {

namespace {

const char* const kStateChanged = "项目状态已经改变，请刷新后重试";

}  // namespace

Result<void> ensure_project_is_idle(store::Connection& connection, const std::string& project_id)
{
    // One matching row is enough, hence LIMIT 1. A project id with no sessions passes as idle, so
    // success here does not prove that the project exists.
    auto statement = TRY(connection.prepare(
        "SELECT 1 FROM copy_sessions WHERE project_id = ?1 AND status IN "
        "('interrupted','running','queued','copying','verifying','writingMhl','ejecting') LIMIT 1"));
    TRY(statement.bind_all(project_id));
    if (TRY(statement.step()))
        return AppError::other("这个项目还有中断或未完成的拷卡记录，请先恢复或放弃后再结束项目");
    return {};
}

Result<models::Project> complete_project_in_connection(store::Connection& connection, const std::string& project_id)
{
    TRY(ensure_project_is_idle(connection, project_id));
    // The UPDATE and the reading back share one transaction: if the record does not read, the
    // completion is undone with it.
    auto transaction = TRY(connection.begin());
    auto changed = TRY(connection.execute(
        "UPDATE projects SET status = 'completed' WHERE id = ?1 AND status = 'active' AND recycled_at IS NULL",
        project_id));
    // Zero rows covers an unknown id, a recycled project and a status other than 'active'.
    // Completing a project twice is therefore refused, whereas trashing it twice succeeds.
    if (changed != 1)
        return AppError::other("项目状态已经改变，无法标记完成");  // the transaction rolls back as it dies
    auto record = TRY(store::find_project_record(connection, project_id));
    TRY(transaction.commit());
    return record.project;
}

Result<void> trash_project_in_connection(store::Connection& connection, const std::string& project_id)
{
    // Read whole: a record that does not read stays as stored, out of the bin.
    auto record = TRY(store::find_project_record_including_recycled(connection, project_id));
    if (record.project.recycled_at)
        return {};  // already in the recycle bin: the first time stays
    auto now = core::format_rfc3339_local(std::chrono::system_clock::now());
    auto changed = TRY(connection.execute(
        "UPDATE projects SET recycled_at = ?2 WHERE id = ?1 AND recycled_at IS NULL", project_id, now));
    if (changed != 1)
        return AppError::other(kStateChanged);
    return {};
}

Result<void> restore_project_in_connection(store::Connection& connection, const std::string& project_id)
{
    auto record = TRY(store::find_project_record_including_recycled(connection, project_id));
    const auto& root_state = record.root_state;
    if (!record.project.recycled_at)
        return AppError::other("这个项目不在回收站");
    // 'trashed' may come back although its folder has left: the local copy is a finished matter.
    // 'trashing' may not, because a removal may already have released some of the project's
    // directories.
    if (root_state != "owned" && root_state != "trashed")
        return AppError::other("项目移到系统回收站的操作尚未完成，请先重试原删除操作");
    auto changed = TRY(connection.execute(
        "UPDATE projects SET recycled_at = NULL WHERE id = ?1 AND recycled_at IS NOT NULL "
        "AND root_state IN ('owned', 'trashed')",
        project_id));
    // The record was read as recycled just above, so zero rows here means that the row changed
    // between the two statements.
    if (changed != 1)
        return AppError::other(kStateChanged);
    return {};
}

Result<models::Project> complete_project(const tasks::ProjectOperationGate& gate, const store::Db& db,
                                         const std::string& project_id)
{
    // The lease must stay a named local: it is held for as long as the variable lives, which is
    // until the work below has returned.
    auto lease = TRY(gate.try_exclusive(project_id, tasks::ProjectOperationGate::kCompleteProject));
    auto connection = TRY(db.lock());
    return complete_project_in_connection(*connection, project_id);
}

Result<void> trash_project(const tasks::ProjectOperationGate& gate, const store::Db& db,
                           const std::string& project_id)
{
    auto lease = TRY(gate.try_exclusive(project_id, tasks::ProjectOperationGate::kTrashProject));
    auto connection = TRY(db.lock());
    return trash_project_in_connection(*connection, project_id);
}

Result<void> restore_project(const tasks::ProjectOperationGate& gate, const store::Db& db,
                             const std::string& project_id)
{
    auto lease = TRY(gate.try_exclusive(project_id, tasks::ProjectOperationGate::kRestoreProject));
    auto connection = TRY(db.lock());
    return restore_project_in_connection(*connection, project_id);
}

}  // namespace kelvarin::commands
