#include "tasks/storage_watch/given_up_staging_sweep.hpp"

#include "core/deadline_call.hpp"
#include "core/log.hpp"
#include "core/pipeline/recovery/recovery.hpp"
#include "core/test_point.hpp"
#include "platform/io_error_kind.hpp"
#include "store/given_up/given_up_staging.hpp"
#include "tasks/detached_thread.hpp"

namespace kelvarin::tasks {

namespace {

auto sweep_logger() { return core::log_target("kelvarin_lib::tasks::given_up"); }

Result<std::vector<store::GivenUpStaging>> pending(const store::Db& db)
{
    auto connection = TRY(db.lock());
    return store::pending_given_up_staging(*connection);
}

void sweep(const store::Db& db)
{
    auto stagings = pending(db);
    if (stagings.is_error()) {
        sweep_logger()->warn("读取放弃的任务留下的临时文件记录失败：{}", stagings.error().message());
        return;
    }
    for (const auto& staging : *stagings) {
        auto removed = core::call_with_deadline<bool>(staging.root, core::kStorageDeadline, [staging]() -> Result<bool> {
            TRY(core::pipeline::remove_finished_partial_scope(staging.root, staging.scope));
            return true;
        });
        if (removed.is_error()) {
            if (platform::io_kind(removed.error()) == platform::IoKind::TimedOut)
                sweep_logger()->warn("{} 没有响应，放弃的任务 {} 留在那里的临时文件留待以后清理", staging.root, staging.scope);
            else
                sweep_logger()->warn("放弃的任务 {} 留在 {} 的临时文件没有清理：{}", staging.scope, staging.root,
                                     removed.error().message());
            continue;
        }
        auto forgotten = [&]() -> Result<void> {
            auto connection = TRY(db.lock());
            return store::forget_given_up_staging(*connection, staging);
        }();
        if (forgotten.is_error())
            sweep_logger()->warn("放弃的任务留下的临时文件记录没有删除：{}", forgotten.error().message());
        else
            sweep_logger()->info("已清理放弃的任务 {} 留在 {} 的临时文件", staging.scope, staging.root);
    }
}

}  // namespace

void record_given_up_staging(const store::Db& db, const std::string& scope, const std::vector<std::string>& roots)
{
    auto recorded = [&]() -> Result<void> {
        auto connection = TRY(db.lock());
        return store::record_given_up_staging(*connection, scope, roots);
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
