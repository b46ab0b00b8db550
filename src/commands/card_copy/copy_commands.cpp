/*
 * Turns a copy request into a preview or a queued job, and supplies the checking, claiming and
 * storing steps that the resume and retry commands reuse. Both commands normalize the request, ask
 * its storage to answer, scan outside the preflight gate and build the plan inside it. Previewing
 * ends with JSON and a scan kept in the shared cache. Starting goes on with the plan's job, which
 * gains its backup claim, then a catalogue row, then moves to the task manager together with the
 * project's lease. That order matters, because the row and the manager need the job as the claim
 * left it.
 */
#include "commands/card_copy/copy_commands.hpp"

#include "commands/project/project_folders_answer.hpp"
#include "commands/registry/managed_state.hpp"
#include "core/deadline_call.hpp"
#include "core/device/copy_storage.hpp"
#include "core/device/disk_not_connected.hpp"
#include "core/device/storage_location.hpp"
#include "core/device/volume_queries.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/encoding/time_text.hpp"
#include "core/ownership/target_ownership.hpp"
#include "core/verify/verify_mode.hpp"
#include "platform/free_memory.hpp"
#include "shell/application.hpp"
#include "store/owned_paths/owned_paths.hpp"
#include "tasks/card_copy/card_disproved.hpp"
#include "tasks/card_copy/copy_destinations.hpp"
#include "tasks/card_copy/copy_preflight_gate.hpp"
#include "tasks/card_copy/copy_scan_cache.hpp"
#include "tasks/card_copy/lost_destination.hpp"
#include "tasks/destination_disk.hpp"
#include "tasks/manager.hpp"
#include "tasks/operation_gate.hpp"
#include "tasks/update_gate.hpp"

#include <cerrno>
#include <chrono>
#include <fmt/format.h>
#include <sys/stat.h>

namespace kelvarin::commands {

// The `req` argument of the copy commands.
template <>
struct ArgumentTraits<tasks::CopyRequest> {
    static constexpr std::string_view kType = "CopyRequest";
    static Result<tasks::CopyRequest> read(const core::Json& value, shell::Application&)
    {
        return tasks::read_copy_request(value);
    }
};

namespace {

// Absent, empty and whitespace-only text all count as blank: for "" or " \t" the search finds
// nothing, while " a" gives index 1 and is not blank.
bool blank(const std::optional<std::string>& text)
{
    return !text || text->find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

}  // namespace

Result<void> ensure_copy_storage_answers(const store::Db& db, const tasks::CopyRequest& request)
{
    TRY(core::ensure_storage_answers("存储卡", request.mount_point));
    TRY(ensure_project_root_answers(db, request.project_id));
    // A blank backup path is passed over here, not refused. start_copy turns down one that is
    // present but blank before it calls this.
    if (!blank(request.backup_dir))
        TRY(core::ensure_storage_answers("第二备份目录", *request.backup_dir));
    return {};
}

std::optional<std::string> missing_project_folder_refusal(const std::filesystem::path& project_folder)
{
    struct stat info {};
    // lstat does not follow a final symlink, so a link counts as present even when its target is
    // gone. Of the failures, just ENOENT and ENOTDIR show that the folder is missing; another one,
    // such as EACCES, proves nothing and gives no refusal.
    if (::lstat(project_folder.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR))
        return std::nullopt;
    // An unplugged disk takes the folder along and brings it back: not a folder gone.
    if (auto away = core::device::disk_not_connected_for_retry(project_folder, core::device::disk_label(project_folder)))
        return away;
    return fmt::format("项目文件夹“{}”已不在原处，凯林不会新建项目文件夹来补拷；请把它放回原处后再重试",
                       core::lossy_utf8(project_folder.native()));
}

Result<void> refuse_retry_without_project_folder(const std::filesystem::path& project_folder)
{
    TRY(core::ensure_storage_answers("项目目录", project_folder));
    if (auto missing = missing_project_folder_refusal(project_folder))
        return AppError::other(std::move(*missing));
    return {};
}

// Works in three stages: reserve the path in the catalogue, claim the directory itself, then
// activate the reservation. The storage and the project root are checked again between stages,
// because either may change while the claim is under way. The job is edited in place, so after an
// error it may already carry the reserved path, but its backup_target has not been replaced.
Result<void> attach_backup_target_ownership(store::Connection& connection, tasks::CopyJob& job,
                                            const core::OwnLeftovers& leftovers)
{
    if (job.destinations.size() > 2)
        return AppError::other("当前版本最多支持一个工作目录和一个第二备份目录");
    // With no backup, a guard left from an earlier plan is dropped and the call succeeds. This
    // comes before the root and storage checks, so such a job may lack both.
    if (job.destinations.size() < 2) {
        job.backup_target.reset();
        return {};
    }
    if (!job.project_root)
        return AppError::other("拷卡任务缺少项目根身份");
    TRY(job.project_root->revalidate());
    if (!job.storage)
        return AppError::other("拷卡任务缺少存储卷身份");
    const std::filesystem::path mount(job.mount_point);
    TRY(job.storage->revalidate(mount, job.destination_paths()));
    const std::string volume = TRY(job.storage->destination_volume_identity(1));

    const auto scope = store::OwnedPathScope::BackupTarget;
    const std::string normalized = TRY(store::reserve_owned_path_with_policy(connection, job.project_id, scope,
                                                                            job.destinations[1].path, volume, true));
    // The reservation answers with the path in its normalized form. The job has to carry that form
    // before the next check, so that the check covers the path about to be claimed.
    job.destinations[1].path = normalized;
    TRY(job.storage->revalidate(mount, job.destination_paths()));
    TRY(job.project_root->revalidate());

    // The acquire call is not given the connection; these callbacks are its way to open the claim
    // in the catalogue and to roll a pending one back. They capture locals by reference, so they
    // must not outlive this function.
    core::TargetClaimSteps steps;
    steps.begin = [&] {
        return store::begin_owned_path_claim(connection, job.project_id, store::OwnedPathRole::BackupTarget, normalized);
    };
    steps.rollback = [&](const std::optional<std::string>& token) {
        return store::rollback_pending_owned_path_claim(connection, job.project_id, scope, normalized, token);
    };
    auto target = TRY(core::acquire_backup_target_ownership_with_claim(
        normalized, job.project_root->owner(), volume, steps,
        [](const std::filesystem::path& path, std::string_view label) {
            return core::device::persistent_volume_identity(path, label);
        },
        leftovers));
    // Reached once the directory is really held; a failed acquire returns above and leaves the
    // reservation unactivated.
    TRY(store::activate_owned_path(connection, job.project_id, scope, target.path()));
    TRY(job.project_root->revalidate());
    TRY(target.revalidate_at(normalized));
    job.destinations[1].path = target.path();
    TRY(job.storage->revalidate(mount, job.destination_paths()));
    // The guard enters the job after the last check, so a failure above destroys it on return. The
    // path was read from target before this move empties it.
    job.backup_target = std::make_shared<core::OwnedBackupTarget>(std::move(target));
    return {};
}

Result<void> persist_queued_copy(store::Connection& connection, const tasks::CopyJob& job,
                                 const tasks::CopyRequest& request)
{
    return persist_queued_copy_with_request_text(connection, job, tasks::copy_request_stored_text(request));
}

// REPLACE rewrites a row with the same id as a whole, and columns not listed here, such as
// retry_of, fall back to their defaults. Callers that link a retry to its origin therefore have to
// set retry_of after this call.
Result<void> persist_queued_copy_with_request_text(store::Connection& connection, const tasks::CopyJob& job,
                                                   std::string_view request_json)
{
    core::OrderedJson destinations = core::OrderedJson::array();
    std::vector<std::string> roots;
    for (const auto& dest : job.destinations) {
        // The JSON gets text made valid as UTF-8, while roots keeps the path's own bytes, so a
        // name that is not valid UTF-8 can differ between the two.
        destinations.push_back(core::lossy_utf8(dest.path.native()));
        roots.push_back(dest.path.string());
    }
    // A dismissal after the copy stopped tells a destination whose disk went away from one deleted.
    TRY(tasks::remember_destination_disks(connection, roots));
    // This is the moment of queueing, not of the first file copied.
    const std::string started_at = core::format_rfc3339_local(std::chrono::system_clock::now());
    TRY(connection.execute("INSERT OR REPLACE INTO copy_sessions\n"
                           "         (id, project_id, card_id, card_label, camera_slot, roll_name, started_at,\n"
                           "          file_count, total_bytes, verify_mode, destinations, request_json, status)\n"
                           "         VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,'queued')",
                           job.id, job.project_id, job.card_id, job.card_label, job.camera_slot, job.roll_name,
                           started_at, static_cast<std::uint64_t>(job.files.size()), job.total_bytes(),
                           std::string(core::verify::verify_mode_text(job.verify_mode)),
                           core::to_compact_json(destinations), request_json));
    return {};
}

Result<core::OrderedJson> plan_copy(shell::Application& app, tasks::CopyRequest req, std::optional<std::string> scan_id)
{
    auto db = TRY(managed_state<store::Db>(app));
    auto gate = TRY(managed_state<tasks::CopyPreflightGate>(app));
    auto presets = TRY(managed_state<store::PresetStore>(app));
    auto cache = TRY(managed_state<tasks::CopyScanCache>(app));

    auto request = TRY(tasks::normalize_copy_request(std::move(req)));
    TRY(ensure_copy_storage_answers(*db, request));
    // Scanning happens before the gate is entered, so a slow card does not hold up other
    // preflights.
    auto planning = TRY(tasks::cached_or_new_scan(*cache, request, scan_id));
    // Only the preview outlives the plan. A new scan is packed for the plans that follow as it is
    // listed (see keep_new_scan); the cache's own snapshot is the plan's alone.
    auto preview = [&]() -> Result<tasks::CopyPreview> {
        auto planned = TRY(gate->with_preflight_connection(*db, [&](store::Connection& connection) {
            // A new scan is passed as a copy because keep_new_scan still needs it below; a cached
            // snapshot is moved, since nothing here reads it again.
            return tasks::build_with_storage_preflight(connection, *presets, request,
                                                       planning.new_at ? planning.scan : std::move(planning.scan),
                                                       tasks::PlanUse::Preview, planning.packing ? &*planning.packing : nullptr);
        }));
        return std::move(planned.preview);
    }();
    // Also reached when planning failed: a TRY inside the lambda returns from the lambda alone, so
    // the error waits in preview while the scan is kept and the heap released.
    tasks::keep_new_scan(*cache, std::move(planning));
    // A big card's scan and list were freed in many small blocks that the allocator would keep
    // while the preview is read, often for minutes: they are given back now.
    platform::release_free_heap();
    if (preview.is_error())
        return preview.release_error();
    return tasks::copy_preview_to_json(preview.value());
}

Result<std::string> start_copy(shell::Application& app, tasks::CopyRequest req, std::optional<std::string> scan_digest,
                               std::optional<std::string> expected_card_id)
{
    auto db = TRY(managed_state<store::Db>(app));
    auto gate = TRY(managed_state<tasks::CopyPreflightGate>(app));
    auto presets = TRY(managed_state<store::PresetStore>(app));
    auto manager = TRY(managed_state<tasks::TaskManager>(app));
    auto update_gate = TRY(managed_state<tasks::UpdateInstallGate>(app));
    auto operation_gate = TRY(managed_state<tasks::ProjectOperationGate>(app));
    auto cache = TRY(managed_state<tasks::CopyScanCache>(app));

    auto request = TRY(tasks::normalize_copy_request(std::move(req)));
    // No backup_dir means a copy with one destination. A present but blank one means that a second
    // copy was asked for without a folder, and going on would quietly drop it.
    if (request.backup_dir && blank(request.backup_dir))
        return AppError::other("已开启双备份，请先选择备份盘再开始拷贝");
    // Both are required: a scan prepared without a digest is compared with nothing, and
    // expected_card_id is dereferenced below without another test.
    if (blank(scan_digest) || blank(expected_card_id))
        return AppError::other("预检凭证缺失，请重新扫描并确认拷卡内容");
    // The card and folders are looked at before any lease is taken: a look that waits out its
    // deadline on a stopped share must not hold up an update or the project's other work.
    TRY(ensure_copy_storage_answers(*db, request));
    // Held until the command ends, so an update cannot start installing while a copy is queued.
    auto work_lease = TRY(update_gate->try_start_work());
    // Unlike work_lease, which stays local, this lease travels with the job into the manager at
    // the end.
    auto lease = TRY(operation_gate->try_copy(request.project_id));
    auto fresh = TRY(tasks::prepare_fresh_scan(*cache, request, scan_digest));

    // The lambda moves fresh and lease out, so it is good for a single call.
    return gate->with_preflight_connection(*db, [&](store::Connection& connection) -> Result<std::string> {
        auto planned = TRY(tasks::build_with_storage_preflight(connection, *presets, request, std::move(fresh)));
        auto& job = planned.job;
        if (job.card_id != *expected_card_id)
            return AppError::other("检测到存储卡已更换，请重新确认拷卡内容");
        if (job.files.empty())
            return AppError::other("按当前的日期和文件范围,这张卡上没有要拷的东西");
        // Refusals come before the claim, because nothing here undoes a claimed backup directory
        // if a later step returns an error.
        TRY(tasks::check_destinations_take_files(job));
        TRY(tasks::refuse_damaged_card_proofs(connection, job));
        TRY(attach_backup_target_ownership(connection, job));
        // Stored before submission, so the manager never receives a job without a session row, and
        // because the next line moves the job away.
        TRY(persist_queued_copy(connection, job, request));
        return manager->submit_reserved(std::move(job), std::move(lease));
    });
}

// Managed state is looked up when a command runs, so it need not exist yet at registration.
void register_copy_commands(CommandRegistry& registry)
{
    registry.implement("plan_copy", &plan_copy);
    registry.implement("start_copy", &start_copy);
}

}  // namespace kelvarin::commands
