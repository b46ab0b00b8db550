#include "tasks/transfer/transfer_runner.hpp"

#include "core/deadline_call.hpp"
#include "core/encoding/time_text.hpp"
#include "core/log.hpp"
#include "core/pipeline/recovery/recovery.hpp"
#include "core/power.hpp"
#include "core/test_point.hpp"
#include "core/transfer/cancelled_in_place.hpp"
#include "platform/run_fence.hpp"
#include "store/transfer/transfer_record_json.hpp"
#include "tasks/storage_watch/stall_watch.hpp"
#include "tasks/storage_watch/unanswered_storage.hpp"
#include "tasks/transfer/directory_preparation.hpp"
#include "tasks/transfer/transfer_execution.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelvarin::tasks::transfer {

std::vector<std::string> transfer_folders(const TransferPlan& plan)
{
    constexpr std::size_t kSourceFolders = 4;
    std::vector<std::string> folders;
    for (const auto& root : plan.roots)
        folders.push_back(root.path);
    for (const auto& [source, identity] : plan.source_directories) {
        if (folders.size() >= plan.roots.size() + kSourceFolders)
            break;
        folders.emplace_back(source);
    }
    return folders;
}

namespace {

constexpr auto kProgressTick = std::chrono::milliseconds(250);

auto transfer_runner_logger() { return core::log_target("kelvarin_lib::tasks::transfer"); }

// Sends the live byte counts of the file being copied every tick; between files nothing. While
// the run does not move, it asks the run's storage whether it answers and names on the task the
// disk or share that does not.
class ProgressThread {
public:
    ProgressThread(const TransferService& service, ProgressSlot& slot, const Record& record,
                   std::shared_ptr<WaitingOn> waiting)
        : service_(service), slot_(slot), waiting_(waiting ? std::move(waiting) : std::make_shared<WaitingOn>()),
          watch_(transfer_folders(record.plan), [service, id = record.snapshot.id, waiting = waiting_](
                                                    std::optional<std::string> storage) {
              waiting->set(storage);
              auto kept = service.snapshot(id);
              if (kept.is_error() || !store::transfer::active(kept->state))
                  return;
              kept->message = storage ? std::optional(waiting_on_storage_text(*storage)) : std::nullopt;
              (void)service.remember_snapshot(*kept, kStateEvent);
          })
    {
        thread_ = std::thread([this] { loop(); });
    }
    ~ProgressThread()
    {
        {
            std::lock_guard held(mutex_);
            running_ = false;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void loop()
    {
        std::unique_lock held(mutex_);
        while (running_) {
            held.unlock();
            tick();
            held.lock();
            wake_.wait_for(held, kProgressTick, [this] { return !running_; });
        }
    }
    void tick()
    {
        {
            auto view = slot_.lock();
            if (!view.is_error() && **view) {
                auto snapshot = live_snapshot(***view);
                mark_ = snapshot.bytes_done + snapshot.files_done;
                if (auto storage = waiting_->get())
                    snapshot.message = waiting_on_storage_text(*storage);
                (void)service_.remember_snapshot(snapshot, kProgressEvent);
            }
        }
        // Outside the slot's lock: a run that moves again is told so at once.
        watch_.observe(mark_);
    }

    const TransferService& service_;
    ProgressSlot& slot_;
    std::shared_ptr<WaitingOn> waiting_;
    StallWatch watch_;
    std::uint64_t mark_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = true;
    std::thread thread_;
};

void refresh_project_statistics(const TransferService& service, Record& record)
{
    const auto& refresh = service.environment().projects.refresh_statistics;
    if (!record.plan.project_id || !refresh)
        return;
    auto refreshed = refresh(service.db(), *record.plan.project_id);
    if (refreshed.has_value())
        return;
    transfer_runner_logger()->warn("项目传输后统计刷新失败：{}", refreshed.error().message());
    if (!record.snapshot.message)
        record.snapshot.message = refreshed.error().message();
}

// A done attempt leaves nothing of the earlier attempts of its chain in its roots. The copy run
// of a batch takes away what finished runs left in its roots before it writes there, but an
// attempt that found a root's every file in place (published by an attempt stopped before it
// could say so) runs no copy there, and the stopped attempt's partials folder would stay.
void remove_earlier_attempts_partials(const TransferService& service, const Record& record)
{
    const auto earlier = service.earlier_attempts(record.snapshot.id);
    for (const auto& root : record.plan.roots)
        for (const auto& attempt : earlier) {
            auto cleared = core::call_with_deadline<core::pipeline::ScopeLeftovers>(
                root.path, core::kStorageDeadline, [path = root.path, attempt]() {
                    return core::pipeline::clear_finished_scope(path, attempt, core::pipeline::UnfinishedFile::Kept);
                });
            if (cleared.is_error())
                transfer_runner_logger()->warn("传输 {} 的前一次尝试 {} 留在 {} 的临时文件没有清理：{}", record.snapshot.id,
                                               attempt, root.path, cleared.error().message());
        }
}

// A run that stopped by itself after its cancel takes away the files it left unfinished under
// their final names, which its records prove its own (the retry copies them afresh instead of
// failing on them), and its message names each file and what became of it. A given-up run does
// nothing more: its give-up stored what it left, and a later start clears it.
void clear_cancelled_writes(Record& record)
{
    if (platform::current_run_given_up())
        return;
    std::string told;
    for (const auto& root : record.plan.roots)
        for (const auto& text : core::transfer::clear_cancelled_writes(root.path, record.snapshot.id))
            told += "；" + text;
    if (!told.empty())
        record.snapshot.message = record.snapshot.message.value_or(std::string(kCancelled)) + told;
}

// Stores the run's end; then forgets the proofs the run settled, which that end names, before the
// run lets go of its project (a run after it may find a copy wrong there again and keep a new proof).
void save_end(const TransferService& service, Record& record, const RunEndHooks& hooks, const TransferProofs* proofs)
{
    if (hooks.work_returned)
        hooks.work_returned();
    core::test_point("transfer-work-returned");
    auto saved = service.persist(record);
    if (saved.has_value() && proofs)
        if (auto forgotten = proofs->forget_settled(); forgotten.is_error())
            transfer_runner_logger()->warn("传输 {} 已解决的校验不符记录没有清除：{}", record.snapshot.id,
                                           forgotten.error().message());
    if (saved.is_error()) {
        const auto text = "传输记录保存失败：" + saved.error().message();
        transfer_runner_logger()->error("{}", text);
        record.snapshot.message = record.snapshot.message ? *record.snapshot.message + "；" + text : text;
        if (record.snapshot.state == store::transfer::kStateDone)
            record.snapshot.state = std::string(store::transfer::kStateFailed);
        auto again = service.persist(record);
        if (again.is_error())
            transfer_runner_logger()->error("传输失败状态保存失败：{}", again.error().message());
    }
    if (hooks.let_go)
        hooks.let_go();
    core::test_point("transfer-let-go");
    auto announced = service.remember(record, kStateEvent);
    if (announced.is_error())
        transfer_runner_logger()->error("传输终态通知失败：{}", announced.error().message());
}

}  // namespace

void run_transfer(const TransferService& service, Record& record, const std::shared_ptr<std::atomic<bool>>& cancel,
                  Result<void> admission, std::shared_ptr<WaitingOn> waiting, const RunEndHooks& hooks)
{
    Result<void> outcome = admission;
    std::optional<TransferProofs> proofs;
    if (admission.has_value()) {
        auto read = TransferProofs::read(service.db(), record);
        if (read.is_error())
            outcome = read.error();
        else
            proofs.emplace(read.release_value());
    }
    if (outcome.has_value()) {
        record.started_at = core::format_rfc3339_utc(std::chrono::system_clock::now());
        std::optional<core::SleepGuard> awake;
        if (service.environment().hold_sleep_guard)
            awake.emplace(core::SleepGuard::acquire("文件传输"));
        ProgressSlot slot;
        try {
            ProgressThread progress(service, slot, record, std::move(waiting));
            outcome = execute_files(service, record, *cancel, slot, *proofs);
        } catch (const std::system_error& error) {
            // The progress thread could not be started: the run cannot be followed, so it does
            // not start, and the record ends failed instead of staying active.
            outcome = AppError::other(std::string("拉起传输进度线程失败：") + error.what());
        }
    }
    if (outcome.is_error()) {
        record.snapshot.message = outcome.error().message();
        record.snapshot.state =
            std::string(cancel->load() ? store::transfer::kStateCancelled : store::transfer::kStateFailed);
    }
    // Given up by the user: no retry will take up the folders left under their staging names.
    if (record.snapshot.state == store::transfer::kStateCancelled) {
        clear_cancelled_writes(record);
        if (auto removed = remove_staged_folders(service, record); removed.is_error())
            transfer_runner_logger()->warn("取消的传输未能清理暂存目录：{}", removed.error().message());
    }
    if (record.snapshot.state == store::transfer::kStateDone)
        remove_earlier_attempts_partials(service, record);
    if (admission.has_value())
        refresh_project_statistics(service, record);
    for (auto& destination : record.snapshot.destinations)
        if (store::transfer::active(destination.state))
            destination.state = record.snapshot.state;
    if (proofs)
        proofs->name_set_aside(record);
    record.finished_at = core::format_rfc3339_utc(std::chrono::system_clock::now());
    save_end(service, record, hooks, proofs ? &*proofs : nullptr);
}

}  // namespace kelvarin::tasks::transfer
