#include "commands/card_copy/copy_retry.hpp"

#include "commands/card_copy/copy_commands.hpp"
#include "commands/card_copy/copy_resume.hpp"
#include "commands/card_copy/stopped_copy_leftovers.hpp"
#include "commands/registry/managed_state.hpp"
#include "core/deadline_call.hpp"
#include "core/device/copy_storage.hpp"
#include "core/device/disk_not_connected.hpp"
#include "core/device/mounted_card.hpp"
#include "core/device/volume_queries.hpp"
#include "core/encoding/uuid.hpp"
#include "core/ownership/owned_directory.hpp"
#include "store/owned_paths/copy_admission.hpp"
#include "store/owned_paths/owned_path_topology.hpp"
#include "tasks/card_copy/lost_destination.hpp"
#include "tasks/card_copy/card_disproved.hpp"
#include "tasks/manager.hpp"
#include "tasks/operation_gate.hpp"
#include "tasks/project/project_root_access.hpp"
#include "tasks/update_gate.hpp"

#include <fmt/format.h>

#include <system_error>

namespace kelvarin::commands {

namespace {

// The card is mounted (where the failed copy found it, or under the folder it came back to) and
// every destination is where it was, still able to take files without replacing any.
Result<void> check_retry_storage(tasks::CopyJob& job)
{
    if (!core::device::card_is_mounted_at(job.mount_point, job.card_id)) {
        auto found = core::device::find_mounted_card(job.card_id);
        if (!found)
            return AppError::other(fmt::format("请重新插入原卡“{}”后再重试", job.card_label));
        job.mount_point = *found;
    }
    for (const auto& dest : job.destinations) {
        if (auto away = core::device::disk_not_connected_for_retry(dest.path, dest.label))
            return AppError::other(std::move(*away));
    }
    if (job.storage)
        TRY(tasks::check_destinations_take_files(job));
    return {};
}

// The card and the destinations must be the same volumes as planned; the run then checks
// against what they are now, since a card put back has a new device number.
Result<void> revalidate_retry(tasks::CopyJob& job)
{
    if (job.storage)
        job.storage = TRY(job.storage->renew(job.mount_point, job.destination_paths()));
    if (job.project_root)
        TRY(job.project_root->revalidate());
    return {};
}

// Takes the project root and the backup directory again for `job`, the retry of `failed_id`,
// under the catalogue lock the caller holds.
Result<void> reclaim_destinations(store::Connection& connection, tasks::CopyJob& job, std::string_view failed_id)
{
    TRY(store::ensure_project_accepts_copy(connection, job.project_id));
    if (!job.destinations.empty())
        TRY(refuse_retry_without_project_folder(job.destinations[0].path));
    auto [project, root] = TRY(tasks::load_owned_project_root(connection, job.project_id));
    job.project_root = std::make_shared<core::OwnedProjectRoot>(std::move(root));
    if (job.destinations.size() > 2)
        return AppError::other("当前版本最多支持一个工作目录和一个第二备份目录");
    TRY(revalidate_retry(job));
    if (job.destinations.size() == 2) {
        TRY(store::ensure_owned_path_topology(connection, job.project_id, store::OwnedPathScope::BackupTarget,
                                              job.destinations[1].path));
        if (!job.storage)
            return AppError::other("补拷任务缺少存储卷身份");
        TRY(attach_backup_target_ownership(connection, job, TRY(backup_leftovers_of(connection, failed_id))));
    }
    return revalidate_retry(job);
}

// The retry of a copy the task manager still holds: its plan is taken unchanged.
Result<std::string> retry_held_copy(shell::Application& app, tasks::TaskManager& manager,
                                    const tasks::UpdateInstallGate& update_gate, std::string_view failed_id)
{
    auto db = TRY(managed_state<store::Db>(app));
    auto operation_gate = TRY(managed_state<tasks::ProjectOperationGate>(app));

    auto job = TRY(manager.failed_job(failed_id));
    TRY(check_retry_storage(job));
    // The claim below looks at the card and every destination while it holds the catalogue: each
    // is first asked once, bounded, before any lease is taken, so one that stopped answering is
    // named instead of holding the catalogue, an update or the project's other commands.
    TRY(core::ensure_storage_answers("存储卡", job.mount_point));
    for (const auto& dest : job.destinations)
        TRY(core::ensure_storage_answers("拷卡目的地", dest.path));
    // Held until the copy is queued, so an update cannot start installing meanwhile.
    auto work_lease = TRY(update_gate.try_start_work());
    auto lease = TRY(operation_gate->try_copy(job.project_id));
    {
        // Held through the claim and the new row, so no other catalogue user sees half of them.
        auto connection = TRY(db->lock());
        // Before anything is claimed: a damaged record of where a copy of this card was proven wrong
        // refuses the retry.
        TRY(tasks::refuse_damaged_card_proofs(*connection, job));
        TRY(reclaim_destinations(*connection, job, failed_id));
        TRY(manager.check_retry_admissible(failed_id, job));
        job.id = core::Uuid::random_v4().hyphenated();
        TRY(persist_retried_copy(*connection, failed_id, job));
    }
    return manager.submit_reserved(std::move(job), std::move(lease));
}

}  // namespace

Result<void> persist_retried_copy(store::Connection& connection, std::string_view failed_id, const tasks::CopyJob& retry)
{
    auto row = TRY(connection.prepare("SELECT request_json FROM copy_sessions WHERE id = ?1"));
    TRY(row.bind_all(failed_id));
    std::optional<std::string> request;
    if (TRY(row.step()))
        request = TRY(row.optional_text(0));
    if (!request)
        return AppError::other("这个任务缺少可恢复的拷卡设置，请重新从拷卡页开始");
    TRY(persist_queued_copy_with_request_text(connection, retry, *request));
    TRY(connection.execute("UPDATE copy_sessions SET retry_of = ?2 WHERE id = ?1", retry.id, failed_id));
    return {};
}

Result<std::string> retry_failed_task(shell::Application& app, std::string id)
{
    auto update_gate = TRY(managed_state<tasks::UpdateInstallGate>(app));
    auto manager = TRY(managed_state<tasks::TaskManager>(app));
    if (!manager->holds_card_copy(id))
        return resume_persisted_copy(app, id, std::nullopt, "failed");
    return retry_held_copy(app, *manager, *update_gate, id);
}

void register_copy_retry_commands(CommandRegistry& registry)
{
    registry.implement("retry_failed_task", &retry_failed_task);
}

}  // namespace kelvarin::commands
