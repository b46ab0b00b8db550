#include "tasks/archive/archive_commit.hpp"

#include "core/device/storage_location.hpp"
#include "core/encoding/time_text.hpp"
#include "core/project/project_snapshot_writer.hpp"
#include "store/notification/notification_outbox.hpp"
#include "store/owned_paths/owned_paths.hpp"
#include "store/report/report_outline_reads.hpp"
#include "tasks/archive/archive_cell.hpp"
#include "tasks/archive/archive_manager.hpp"

#include <fmt/format.h>

namespace kelvarin::tasks::archive {

namespace fs = std::filesystem;

namespace {

// Which project snapshots may already hold the archived record when a commit step fails.
enum class WrittenSnapshots { None, Archive, ArchiveAndRoot };

models::Project archived_record(const models::Project& project, const models::ArchiveResult& result)
{
    auto archived = project;
    archived.status = "archived";
    archived.archive_path = result.target_path;
    archived.archived_at = result.completed_at;
    archived.total_bytes = static_cast<std::int64_t>(result.total_bytes);
    archived.total_files = static_cast<std::int64_t>(result.file_count);
    return archived;
}

// The last re-check of the folders, then the catalogue transaction under the `Db` lock. The lock is
// taken only after the re-check: a look at a folder on a share that stopped answering could wait
// without end, and must not stop every other catalogue user with it. The catalogue's own state is
// re-checked by the updates' conditions.
Result<void> finish_project(const CommitInputs& inputs, const models::ArchiveResult& result,
                            const std::vector<std::string>& excludes)
{
    TRY(revalidate_archive_commit(inputs.guards, inputs.folder, inputs.archive_dir, inputs.cell.cancel));
    auto connection = TRY(inputs.manager.db().lock());
    models::ArchiveTaskSnapshot done;
    {
        auto snapshot = TRY(inputs.cell.snapshot.lock());
        done = *snapshot;
    }
    done.state = models::ArchiveTaskState::Done;
    done.message = inputs.message;
    done.result = result;
    apply_live_overlay(inputs.cell, done);
    const auto excludes_json = core::to_compact_json(core::OrderedJson(excludes));

    auto transaction = TRY(connection->begin());
    const auto& project_id = done.project_id;
    auto changed = TRY(connection->execute(
        "UPDATE projects\n         SET status = 'archived', archive_path = ?2, archived_at = ?3,\n"
        "             total_bytes = ?4, total_files = ?5,\n             archive_mhl_path = ?6, archive_excludes = ?7\n"
        "         WHERE id = ?1 AND status = 'completed' AND root_id = ?8",
        project_id, result.target_path, result.completed_at, result.total_bytes, result.file_count, result.mhl_path,
        excludes_json, inputs.guards.root.owner().root_id));
    if (changed != 1)
        return AppError::other("项目记录在归档提交前已被删除或改变，未写入归档状态");
    TRY(store::complete_owned_path(*connection, project_id, fs::path(result.target_path)));
    changed = TRY(connection->execute(
        "UPDATE archive_attempts SET snapshot_json=?2,state='done',finished_at=?3 WHERE id=?1 AND state='copying'",
        done.id, models::archive_snapshot_text(done), result.completed_at));
    if (changed != 1)
        return AppError::other("归档尝试记录缺失，项目状态未提交");
    store::report::keep_outline_of_row(*connection, store::kLocalArchiveOutlines, done.id);
    // The proofs this archive settled go with the end that names what became of them.
    TRY(store::forget_disproved_copies(*connection, inputs.settled_proofs));
    TRY(store::enqueue(*connection, store::notification_event_key("archive", done.id, "1", "done"), "archive", done.id,
                       "done", core::now_epoch_seconds()));
    return transaction.commit();
}

// Puts the unchanged record back where the archived one may have been written, but only into the
// directories that are still the ones pinned on the storage recorded at preflight; then flushes
// the archive. Errors of the write-back are dropped: the commit's own error is what counts.
AppError finish_archive_commit_failure(const AppError& error, const CommitInputs& inputs,
                                       const models::Project& unchanged, WrittenSnapshots written)
{
    const auto& guards = inputs.guards;
    if (written == WrittenSnapshots::ArchiveAndRoot && !guards.root.revalidate_at(inputs.folder).is_error()) {
        auto location = core::device::resolve_storage_location(inputs.folder, "源项目", *guards.facts);
        if (!location.is_error() && core::device::same_selected_location(*location, guards.storage.source()))
            (void)core::write_project_snapshot_to_owned_root(unchanged, guards.root);
    }
    if (written != WrittenSnapshots::None && !guards.target.revalidate_at(inputs.archive_dir).is_error() &&
        !guards.storage.destinations().empty()) {
        auto location = core::device::resolve_storage_location(inputs.archive_dir, "目的地 1", *guards.facts);
        if (!location.is_error() && core::device::same_selected_location(*location, guards.storage.destinations()[0]))
            (void)core::write_project_snapshot_to_owned_archive(unchanged, guards.target);
    }
    if (auto synced = guards.target.full_sync_at(inputs.archive_dir); synced.is_error())
        return AppError::other(
            fmt::format("{}；归档失败收尾时无法完成完整刷盘：{}", error.message(), synced.error().message()));
    return error;
}

}  // namespace

Result<void> revalidate_archive_commit(const core::archive::ArchiveGuards& guards, const fs::path& folder,
                                       const fs::path& archive_dir, const std::atomic<bool>& cancel)
{
    if (cancel.load(std::memory_order_acquire))
        return AppError::other("归档已取消，项目状态未提交");
    TRY(guards.root.revalidate_at(folder));
    TRY(guards.target.revalidate_at(archive_dir));
    if (auto checked = guards.storage.revalidate(folder, {archive_dir}, *guards.facts); checked.is_error())
        return AppError::other("归档提交前存储身份复核失败：" + checked.error().message());
    return {};
}

Result<void> commit_archive(const CommitInputs& inputs, const models::Project& project,
                            const models::ArchiveResult& result, const std::vector<std::string>& excludes)
{
    const auto archived = archived_record(project, result);
    const auto recheck = [&] {
        return revalidate_archive_commit(inputs.guards, inputs.folder, inputs.archive_dir, inputs.cell.cancel);
    };
    auto step = [&](Result<void> outcome, WrittenSnapshots written) -> Result<void> {
        if (outcome.is_error())
            return finish_archive_commit_failure(outcome.error(), inputs, project, written);
        return {};
    };
    using enum WrittenSnapshots;
    TRY(step(recheck(), None));
    TRY(step(core::write_project_snapshot_to_owned_archive(archived, inputs.guards.target), Archive));
    TRY(step(recheck(), Archive));
    TRY(step(core::write_project_snapshot_to_owned_root(archived, inputs.guards.root), ArchiveAndRoot));
    TRY(step(recheck(), ArchiveAndRoot));
    TRY(step(inputs.guards.target.full_sync_at(inputs.archive_dir), ArchiveAndRoot));
    TRY(step(recheck(), ArchiveAndRoot));
    return step(finish_project(inputs, result, excludes), ArchiveAndRoot);
}

}  // namespace kelvarin::tasks::archive
