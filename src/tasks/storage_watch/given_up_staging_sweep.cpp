#include "tasks/storage_watch/given_up_staging_sweep.hpp"

#include "core/deadline_call.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/log.hpp"
#include "core/pipeline/recovery/recovery.hpp"
#include "core/test_point.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/volumes/filesystem_type.hpp"
#include "store/given_up/given_up_staging.hpp"
#include "tasks/destination_disk.hpp"
#include "tasks/detached_thread.hpp"
#include "tasks/storage_watch/unanswered_storage.hpp"

#include <fmt/format.h>

namespace kelvarin::tasks {

namespace {

auto sweep_logger() { return core::log_target("kelvarin_lib::tasks::given_up"); }

Result<std::vector<store::GivenUpStaging>> pending(const store::Db& db)
{
    auto connection = TRY(db.lock());
    return store::pending_given_up_staging(*connection);
}

// The files a given-up run left under their final names, for the log: each named on its file
// system as it is.
std::string kept_files(const std::vector<std::filesystem::path>& kept)
{
    std::string text;
    for (const auto& file : kept)
        text += (text.empty() ? "" : "、") + fmt::format("“{}”（{}）", core::lossy_utf8(file.native()),
                                                          platform::filesystem_display_name_at(file));
    return text;
}

void forget(const store::Db& db, const store::GivenUpStaging& staging)
{
    auto forgotten = [&]() -> Result<void> {
        auto connection = TRY(db.lock());
        return store::forget_given_up_staging(*connection, staging);
    }();
    if (forgotten.is_error())
        sweep_logger()->warn("放弃的任务留下的临时文件记录没有删除：{}", forgotten.error().message());
    else
        sweep_logger()->info("已清理放弃的任务 {} 留在 {} 的临时文件", staging.scope, staging.root);
}

void sweep(const store::Db& db)
{
    auto stagings = pending(db);
    if (stagings.is_error()) {
        sweep_logger()->warn("读取放弃的任务留下的临时文件记录失败：{}", stagings.error().message());
        return;
    }
    using State = core::pipeline::ScopeLeftovers::State;
    for (const auto& staging : *stagings) {
        // A missing root whose disk's kept mount point does not read may be that disk away: what
        // the record names is not taken for gone.
        auto unknown = missing_with_its_disk_unknown(db, staging.root);
        if (unknown.is_error()) {
            sweep_logger()->warn("{} 没有响应，放弃的任务 {} 留在那里的临时文件留待以后清理", staging.root, staging.scope);
            continue;
        }
        if (*unknown) {
            sweep_logger()->warn("放弃的任务 {} 留在 {} 的临时文件留待以后清理：那里不在原处，而它所在磁盘的挂载位置记录已损坏",
                                 staging.scope, staging.root);
            continue;
        }
        // A disk away from where it was mounted is not looked at: its root's folder went with it.
        auto cleared =
            destination_disk_away(db, staging.root)
                ? Result<core::pipeline::ScopeLeftovers>(core::pipeline::ScopeLeftovers{State::DiskAbsent, {}})
                : core::call_with_deadline<core::pipeline::ScopeLeftovers>(
                      staging.root, core::kStorageDeadline, [staging]() {
                          // A file left whole under its final name is known whole only beside its
                          // source: the next run to that destination compares them. One cut short goes.
                          return core::pipeline::clear_finished_scope(staging.root, staging.scope,
                                                                      core::pipeline::UnfinishedFile::Kept);
                      });
        if (cleared.is_error()) {
            if (platform::io_kind(cleared.error()) == platform::IoKind::TimedOut)
                sweep_logger()->warn("{} 没有响应，放弃的任务 {} 留在那里的临时文件留待以后清理", staging.root, staging.scope);
            else
                sweep_logger()->warn("放弃的任务 {} 留在 {} 的临时文件没有清理：{}", staging.scope, staging.root,
                                     cleared.error().message());
            continue;
        }
        // The record stays until what it names is gone: a later start (or the next run to that
        // destination, which meets the leftovers on its own) takes them away.
        switch (cleared->state) {
        case State::DiskAbsent:
            sweep_logger()->warn("{} 未连接，放弃的任务 {} 留在 {} 的临时文件等它接回后再清理",
                                 absent_storage_name(staging.root, kept_destination_mount(db, staging.root)), staging.scope, staging.root);
            break;
        case State::KeptInPlace:
            sweep_logger()->info("放弃的任务 {} 留下的文件 {} 留在原处，下次拷到 {} 时与源文件比对，一致即沿用",
                                 staging.scope, kept_files(cleared->kept), staging.root);
            break;
        case State::Gone:
            forget(db, staging);
            break;
        }
    }
}

}  // namespace

void record_given_up_staging(const store::Db& db, const std::string& scope, const std::vector<std::string>& roots)
{
    auto recorded = [&]() -> Result<void> {
        auto connection = TRY(db.lock());
        TRY(store::record_given_up_staging(*connection, scope, roots));
        return remember_destination_disks(*connection, roots);
    }();
    if (recorded.is_error())
        sweep_logger()->warn("放弃的任务 {} 留下的临时文件没有记下：{}", scope, recorded.error().message());
}

void sweep_given_up_staging_at_start(store::Db db)
{
    auto started = start_detached_thread("kelvarin-given-up", [db = std::move(db)] {
        sweep(db);
#ifdef KELVARIN_TEST_HOOKS
        core::announce_test_point("given-up-staging-swept");
#endif
    });
    if (started.is_error())
        sweep_logger()->warn("cannot start the given-up staging sweep: {}", started.error().message());
}

}  // namespace kelvarin::tasks
