#include "commands/card_copy/copy_resume.hpp"

#include "commands/card_copy/copy_commands.hpp"
#include "commands/card_copy/stopped_copy_leftovers.hpp"
#include "commands/registry/managed_state.hpp"
#include "core/device/copy_storage.hpp"
#include "core/device/mounted_card.hpp"
#include "core/encoding/blank_text.hpp"
#include "core/media/card_fingerprint.hpp"
#include "store/projects/project_record.hpp"
#include "tasks/card_copy/copy_preflight_gate.hpp"
#include "tasks/card_copy/copy_request.hpp"
#include "tasks/card_copy/copy_scan_cache.hpp"
#include "tasks/card_copy/lost_destination.hpp"
#include "tasks/card_copy/card_disproved.hpp"
#include "tasks/manager.hpp"
#include "tasks/operation_gate.hpp"
#include "tasks/update_gate.hpp"

#include <fmt/format.h>

namespace kelvarin::commands {

Result<RecoverableCopy> load_recoverable_copy(store::Connection& connection, std::string_view id,
                                              std::string_view status)
{
    if (status != "interrupted" && status != "failed")
        return AppError::other("这条拷卡任务不能恢复");
    auto row = TRY(connection.prepare("SELECT project_id, card_id, request_json FROM copy_sessions\n"
                                      "         WHERE id = ?1 AND status = ?2 AND request_json IS NOT NULL"));
    TRY(row.bind_all(id, status));
    if (!TRY(row.step()))
        return AppError::other("找不到带完整请求的可恢复任务，请重新预检原卡");
    RecoverableCopy copy{TRY(row.text(0)), TRY(row.text(1)), TRY(row.text(2))};

    auto queued = TRY(connection.prepare("SELECT EXISTS(SELECT 1 FROM copy_sessions WHERE project_id = ?1 AND card_id = ?2\n"
                                         "         AND status IN ('queued', 'copying', 'verifying', 'writingMhl', 'ejecting'))"));
    TRY(queued.bind_all(copy.project_id, copy.card_id));
    TRY(queued.step());
    if (TRY(queued.int64(0)) != 0)
        return AppError::other("这张卡已经在当前项目的拷贝队列中");
    return copy;
}

Result<void> persist_copy_retry_origin(store::Connection& connection, std::string_view new_id,
                                       std::string_view origin_id)
{
    if (TRY(connection.execute("UPDATE copy_sessions SET retry_of = ?2 WHERE id = ?1", new_id, origin_id)) != 1)
        return AppError::other("新拷卡任务尚未保存，不能建立重试关联");
    return {};
}

namespace {

// The card now planned must be the card the session copied. Sessions of early builds stored a
// fingerprint without the volume's identity, which any card of the same label and size matches:
// those cannot prove the card and are refused.
Result<void> prove_same_card(const tasks::PlannedCopy& planned, std::string_view session_card_id)
{
    const auto weak = core::card_fingerprint(std::nullopt, planned.job.card_label, planned.preview.card_total_bytes);
    if (weak == session_card_id)
        return AppError::other("这条中断任务来自旧版弱卡指纹，无法安全确认原卡；请回到拷卡页重新预检");
    if (planned.job.card_id != session_card_id)
        return AppError::other(fmt::format("当前插入的“{}”不是原卡，已停止恢复", planned.job.card_label));
    return {};
}

}  // namespace

Result<std::string> resume_persisted_copy(shell::Application& app, std::string_view id,
                                          const std::optional<std::string>& mount_point,
                                          std::string_view expected_status)
{
    auto db = TRY(managed_state<store::Db>(app));
    auto preflight_gate = TRY(managed_state<tasks::CopyPreflightGate>(app));
    auto presets = TRY(managed_state<store::PresetStore>(app));
    auto manager = TRY(managed_state<tasks::TaskManager>(app));
    auto operation_gate = TRY(managed_state<tasks::ProjectOperationGate>(app));
    auto cache = TRY(managed_state<tasks::CopyScanCache>(app));

    RecoverableCopy session;
    std::filesystem::path project_folder;
    {
        auto connection = TRY(db->lock());
        session = TRY(load_recoverable_copy(*connection, id, expected_status));
        project_folder = TRY(store::find_project_record(*connection, session.project_id)).project.root_path;
    }
    auto request = TRY(tasks::normalize_stored_copy_request(TRY(tasks::read_copy_request_text(session.request_text))));
    if (mount_point)
        request.mount_point = *mount_point;
    else if (!core::device::card_is_mounted_at(request.mount_point, session.card_id))
        // A retry names no folder: the card may have come back under another one.
        if (auto found = core::device::find_mounted_card(session.card_id))
            request.mount_point = found->string();
    // The card and the folders are looked at before the leases are taken: a look that waits out
    // its deadline on a stopped share must not hold up an update or the project's other commands.
    TRY(ensure_copy_storage_answers(*db, request));
    TRY(refuse_retry_without_project_folder(project_folder));
    if (request.backup_dir && core::is_blank_text(*request.backup_dir))
        return AppError::other("已开启双备份，请先选择备份盘再开始拷贝");
    if (request.project_id != session.project_id)
        return AppError::other("这条中断任务的项目记录不一致，不能自动恢复");
    auto update_gate = TRY(managed_state<tasks::UpdateInstallGate>(app));
    // Held until the copy is queued, so an update cannot start installing meanwhile.
    auto work_lease = TRY(update_gate->try_start_work());
    auto lease = TRY(operation_gate->try_copy(request.project_id));
    // No digest to compare: the card proves itself by its fingerprint below.
    auto fresh = TRY(tasks::prepare_fresh_scan(*cache, request, std::nullopt));

    return preflight_gate->with_preflight_connection(*db, [&](store::Connection& connection) -> Result<std::string> {
        // A dismissal, or another resume, may have come first.
        if (TRY(load_recoverable_copy(connection, id, expected_status)) != session)
            return AppError::other("这条拷卡任务记录已变更，不能恢复");
        // What the stopped copy left of its own in its backup folder once it had lost it.
        const auto leftovers = TRY(backup_leftovers_of(connection, id));
        auto planned = TRY(tasks::build_with_storage_preflight(connection, *presets, request, std::move(fresh),
                                                               tasks::PlanUse::Job, nullptr, leftovers));
        TRY(prove_same_card(planned, session.card_id));
        auto& job = planned.job;
        if (job.files.empty())
            return AppError::other("原卡上没有找到要补拷的素材");
        TRY(tasks::check_destinations_take_files(job));
        TRY(tasks::refuse_damaged_card_proofs(connection, job));
        // The claim commits on its own: a refusal below leaves the backup directory claimed.
        TRY(attach_backup_target_ownership(connection, job, leftovers));

        auto transaction = TRY(connection.begin());
        TRY(persist_queued_copy(connection, job, request));
        TRY(persist_copy_retry_origin(connection, job.id, id));
        if (expected_status == "interrupted" &&
            TRY(connection.execute("UPDATE copy_sessions SET status = 'resumed' WHERE id = ?1 AND status = 'interrupted'",
                                   id)) != 1)
            return AppError::other("这条中断任务已经被恢复或放弃");
        TRY(transaction.commit());
        return manager->submit_reserved(std::move(job), std::move(lease));
    });
}

Result<std::string> resume_interrupted_copy(shell::Application& app, std::string id, std::string mount_point)
{
    return resume_persisted_copy(app, id, mount_point, "interrupted");
}

void register_copy_resume_commands(CommandRegistry& registry)
{
    registry.implement("resume_interrupted_copy", &resume_interrupted_copy);
}

}  // namespace kelvarin::commands
