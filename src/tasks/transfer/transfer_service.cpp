#include "tasks/transfer/transfer_service.hpp"

#include "core/encoding/lossy_utf8.hpp"
#include "core/encoding/time_text.hpp"
#include "core/encoding/uuid.hpp"
#include "core/log.hpp"
#include "core/pipeline/recovery/interrupted_run_files.hpp"
#include "platform/free_memory.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/interrupted_runs/told_leftovers.hpp"
#include "store/transfer/transfer_set_asides.hpp"
#include "tasks/destination_disk.hpp"
#include "tasks/manager.hpp"
#include "tasks/shared_lease.hpp"
#include "tasks/storage_watch/given_up_staging_sweep.hpp"
#include "tasks/storage_watch/unanswered_storage.hpp"
#include "tasks/transfer/transfer_runner.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kelvarin::tasks::transfer {

namespace {

auto transfer_service_logger() { return core::log_target("kelvarin_lib::tasks::transfer"); }

bool is_abandoned(const TransferInner& inner, std::string_view id)
{
    auto abandoned = inner.abandoned.lock_ignoring_poison();
    return abandoned->find(id) != abandoned->end();
}

// A record found damaged, at start or when it is first read whole (a retry, a cancel), is refused
// in the program's words: the reader's own reason (a JSON parser's, in English) is logged, never
// shown as what the user can do.
AppError unreadable_record(std::string_view id)
{
    return AppError::other(fmt::format("这条传输任务记录无法读取，已原样保留，不能继续操作：{}", id));
}


}  // namespace

Result<TransferService> TransferService::setup(store::Db db, std::shared_ptr<TransferSink> sink,
                                               TransferEnvironment environment)
{
    auto inner = std::make_shared<TransferInner>(std::move(db), std::move(sink), std::move(environment));
    std::map<std::string, KnownTask> known;
    {
        auto connection = TRY(inner->db.lock());
        TRY(store::transfer::create_transfer_tables(*connection));
        inner->unreadable_at_start =
            TRY(store::transfer::load_outlines_marking_interrupted(*connection, [&known, &inner](KnownTask task) {
                auto id = task.snapshot.id;
                if (task.interrupted_at_start)
                    inner->interrupted_at_start.push_back(id);
                known.insert_or_assign(std::move(id), std::move(task));
            }));
    }
    for (const auto& unreadable : inner->unreadable_at_start)
        transfer_service_logger()->error("传输任务记录 {} 无法读取，已原样保留：{}", unreadable.id, unreadable.reason);
    *TRY(inner->known.lock()) = std::move(known);
    // The unfinished records were read whole one after another: their blocks go back before the
    // program idles.
    platform::release_free_heap();
    return TransferService(std::move(inner));
}

Result<void> TransferService::persist(const Record& record) const
{
    if (is_abandoned(*inner_, record.snapshot.id))
        return {};
    auto connection = TRY(inner_->db.lock());
    return store::transfer::save_record(*connection, record);
}

Result<void> TransferService::persist_entries(const Record& record, store::transfer::RecordMap map,
                                              const std::vector<std::string>& keys) const
{
    std::vector<store::transfer::EntryRef> entries;
    entries.reserve(keys.size());
    for (const auto& key : keys)
        entries.push_back({map, key});
    return persist_entries(record, entries);
}

Result<void> TransferService::persist_entries(const Record& record,
                                              const std::vector<store::transfer::EntryRef>& entries) const
{
    if (is_abandoned(*inner_, record.snapshot.id))
        return {};
    {
        auto connection = TRY(inner_->db.lock());
        TRY(store::transfer::save_record_entries(*connection, record, entries));
    }
    return {};
}

Result<void> TransferService::remember(const Record& record, std::string_view event) const
{
    if (is_abandoned(*inner_, record.snapshot.id))
        return {};
    {
        auto known = TRY(inner_->known.lock());
        known->insert_or_assign(record.snapshot.id,
                                KnownTask{record.snapshot, record.plan.project_id, record.retry_of});
    }
    inner_->sink->emit(event, record.snapshot);
    return {};
}

Result<void> TransferService::remember_snapshot(const TransferTaskSnapshot& snapshot, std::string_view event) const
{
    if (is_abandoned(*inner_, snapshot.id))
        return {};
    {
        auto known = TRY(inner_->known.lock());
        if (auto it = known->find(snapshot.id); it != known->end())
            it->second.snapshot = snapshot;
    }
    inner_->sink->emit(event, snapshot);
    return {};
}

void TransferService::abandon(const std::string& id, const std::optional<std::string>& storage,
                              const std::vector<std::string>& left_in_place,
                              const std::function<void()>& let_go) const
{
    auto shown = snapshot(id);
    if (shown.is_error() || !store::transfer::active(shown->state))
        return;
    TransferTaskSnapshot ended = shown.release_value();
    ended.state = std::string(store::transfer::kStateCancelled);
    for (auto& destination : ended.destinations)
        if (store::transfer::active(destination.state))
            destination.state = ended.state;
    // From here on the run's own saves and events are dropped; these are written past that check.
    // The stored record is read after it, so it holds every entry the run made durable.
    inner_->abandoned.lock_ignoring_poison()->insert(id);
    auto stored = record(id);
    // The plan names the folders the run worked in, so the message can name the one that stopped.
    ended.message = abandoned_on_storage_text(
        given_up_on_storage(storage, stored.is_error() ? std::vector<std::string>{} : transfer_folders(stored->plan)),
        left_in_place);
    if (stored.is_error()) {
        transfer_service_logger()->error("传输取消状态保存失败：{}", stored.error().message());
    } else {
        // Its partials are named after the task; the fenced run can never take them away itself.
        record_given_up_staging(inner_->db, id, core::transfer::root_paths(stored->plan));
        // The run can no longer name what it set aside: its end names it from what the run noted.
        auto named = [&]() -> Result<void> {
            auto connection = TRY(inner_->db.lock());
            return store::transfer::name_noted_set_asides(*connection, ended, stored->plan);
        }();
        if (named.is_error())
            transfer_service_logger()->error("传输另存的校验不符副本没能读取：{}", named.error().message());
        stored->snapshot = ended;
        stored->finished_at = core::format_rfc3339_utc(std::chrono::system_clock::now());
        if (auto connection = inner_->db.lock(); connection.is_error())
            transfer_service_logger()->error("传输取消状态保存失败：{}", connection.error().message());
        else if (auto saved = store::transfer::save_record(**connection, *stored); saved.is_error())
            transfer_service_logger()->error("传输取消状态保存失败：{}", saved.error().message());
    }
    if (let_go)
        let_go();
    if (auto known = inner_->known.lock_ignoring_poison(); known->find(id) != known->end())
        (*known)[id].snapshot = ended;
    inner_->sink->emit(kStateEvent, ended);
}

void TransferService::tell_files_left_by_interrupted_runs() const
{
    // Those this start marked interrupted, and those an earlier start told of: their texts must say
    // what is left now.
    auto ids = inner_->interrupted_at_start;
    {
        auto told = [&]() -> Result<std::vector<std::string>> {
            auto connection = TRY(inner_->db.lock());
            return store::runs_with_told_leftovers(*connection, store::InterruptedRun::Transfer);
        }();
        if (told.is_error())
            transfer_service_logger()->warn("没能读取中断的传输任务说过的文件：{}", told.error().message());
        else
            for (auto& id : *told)
                if (std::find(ids.begin(), ids.end(), id) == ids.end())
                    ids.push_back(std::move(id));
    }
    for (const auto& id : ids) {
        auto stored = record(id);
        if (stored.is_error()) {
            transfer_service_logger()->warn("没能读取中断的传输任务 {}：{}", id, stored.error().message());
            continue;
        }
        // Its partials, and the records of the files it wrote in place, are named after the task.
        core::pipeline::LeftByInterruptedRun left;
        if (stored->snapshot.state == store::transfer::kStateInterrupted)
            for (const auto& root : stored->plan.roots) {
                auto texts = core::pipeline::files_left_by_interrupted_run(root.path, id);
                if (texts.is_error()) {
                    transfer_service_logger()->warn("没能查看中断的传输任务 {} 留在 {} 的文件：{}", id, root.path,
                                                    texts.error().message());
                    left.every_destination_answered = false;
                    continue;
                }
                left.texts.insert(left.texts.end(), texts->begin(), texts->end());
            }
        auto told = [&]() -> Result<void> {
            auto connection = TRY(inner_->db.lock());
            // Read again under the catalogue: only an end still "interrupted" is this road's to tell;
            // the sentences told of one retried or dismissed since are forgotten.
            auto current = TRY(store::transfer::load_record(*connection, id));
            if (!current || current->snapshot.state != store::transfer::kStateInterrupted)
                return store::remember_told_leftovers(*connection, store::InterruptedRun::Transfer, id, "");
            const auto before = TRY(store::told_leftovers(*connection, store::InterruptedRun::Transfer, id));
            const auto now = core::pipeline::sentences_to_tell(left, before);
            const auto message = current->snapshot.message.value_or("");
            const auto retold = core::pipeline::retold_message(message, before, now);
            auto remember = [&id, &now](store::Connection& c) {
                return store::remember_told_leftovers(c, store::InterruptedRun::Transfer, id, now);
            };
            if (retold == message)
                return remember(*connection);
            current->snapshot.message = retold.empty() ? std::nullopt : std::optional<std::string>(retold);
            // The end and its told sentences land together, so a later start finds them matching.
            TRY(store::transfer::save_record(*connection, *current, remember));
            if (auto known = inner_->known.lock_ignoring_poison(); known->find(id) != known->end())
                (*known)[id].snapshot = current->snapshot;
            inner_->sink->emit(kStateEvent, current->snapshot);
            return {};
        }();
        if (told.is_error())
            transfer_service_logger()->warn("中断的传输任务 {} 留下的文件没有记下：{}", id, told.error().message());
    }
}

Result<std::optional<std::string>> TransferService::project_for_task(std::string_view id) const
{
    auto known = TRY(inner_->known.lock());
    auto it = known->find(std::string(id));
    if (it == known->end())
        return unknown_task(id);
    return it->second.project_id;
}

AppError TransferService::unknown_task(std::string_view id) const
{
    for (const auto& unreadable : inner_->unreadable_at_start)
        if (unreadable.id == id)
            return unreadable_record(id);
    return AppError::other("找不到传输任务");
}

std::vector<TransferTaskSnapshot> TransferService::snapshots() const
{
    std::vector<TransferTaskSnapshot> list;
    {
        auto known = inner_->known.lock_ignoring_poison();
        list.reserve(known->size());
        for (const auto& [id, task] : *known)
            list.push_back(task.snapshot);
    }
    // A record that could not be read is still listed, under its id, so the task does not vanish;
    // its state says only that, since neither its kind nor how it ended is known. The message is
    // the reader's own reason (the page words the state itself); a parser may quote the damaged
    // bytes, which the page's JSON cannot carry as they are.
    for (const auto& unreadable : inner_->unreadable_at_start) {
        TransferTaskSnapshot shown;
        shown.id = unreadable.id;
        shown.state = std::string(store::transfer::kStateUnreadable);
        shown.message = core::lossy_utf8(unreadable.reason);
        list.push_back(std::move(shown));
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.created_at < b.created_at; });
    return list;
}

Result<TransferTaskSnapshot> TransferService::snapshot(std::string_view id) const
{
    auto known = TRY(inner_->known.lock());
    auto it = known->find(std::string(id));
    if (it == known->end())
        return unknown_task(id);
    return it->second.snapshot;
}

std::vector<std::string> TransferService::earlier_attempts(std::string_view id) const
{
    std::vector<std::string> earlier;
    auto known = inner_->known.lock_ignoring_poison();
    for (auto it = known->find(std::string(id)); it != known->end() && it->second.retry_of;) {
        const auto& previous = *it->second.retry_of;
        if (previous == id || std::find(earlier.begin(), earlier.end(), previous) != earlier.end())
            break;
        earlier.push_back(previous);
        it = known->find(previous);
    }
    return earlier;
}

Result<Record> TransferService::record(std::string_view id) const
{
    auto kept = TRY(snapshot(id));
    auto connection = TRY(inner_->db.lock());
    // Every known task has its row: a task is saved before it is first kept.
    auto loaded = store::transfer::load_record(*connection, kept.id);
    if (loaded.is_error() && !store::is_catalogue_failure(loaded.error())) {
        transfer_service_logger()->error("传输任务记录 {} 无法读取，已原样保留：{}", kept.id, loaded.error().message());
        return unreadable_record(kept.id);
    }
    auto stored = TRY(std::move(loaded));
    if (!stored)
        return unknown_task(id);
    stored->snapshot = std::move(kept);
    return std::move(*stored);
}

Result<void> TransferService::save_preview(TransferPlan plan, std::optional<PreviewComposer> composer) const
{
    return save_preview(std::make_shared<TransferPlan>(std::move(plan)), std::move(composer));
}

Result<void> TransferService::save_preview(std::shared_ptr<TransferPlan> plan,
                                           std::optional<PreviewComposer> composer) const
{
    auto previews = TRY(inner_->previews.lock());
    previews->save(std::move(plan), std::move(composer));
    return {};
}

Result<void> TransferService::drop_previews(const PreviewComposer& composer) const
{
    auto previews = TRY(inner_->previews.lock());
    previews->drop(composer);
    return {};
}

Result<TransferPlan> TransferService::consume_preview(std::string_view preview_id) const
{
    auto previews = TRY(inner_->previews.lock());
    auto plan = previews->take(preview_id);
    if (!plan)
        return AppError::other("预检已使用或过期，请重新预检");
    // Alone with it, nothing reads the plan any more: it is taken whole, not copied. A page that
    // starts before it has read the whole answer gets a copy, and the answer reads on unchanged.
    if (plan.use_count() == 1)
        return std::move(*plan);
    return TransferPlan(*plan);
}

void forget_preview_tree(Record& record)
{
    for (auto& top : record.plan.preview.entries)
        std::vector<core::transfer::TransferEntry>().swap(top.children);
}

Record new_task_record(TransferPlan plan)
{
    Record record;
    auto& snapshot = record.snapshot;
    snapshot.id = core::Uuid::random_v4().hyphenated();
    snapshot.kind = plan.preview.kind;
    snapshot.project_id = plan.project_id;
    snapshot.project_name = plan.project_name;
    snapshot.state = std::string(store::transfer::kStateQueued);
    snapshot.files_total = plan.preview.files_total;
    snapshot.bytes_total = plan.preview.bytes_total;
    for (const auto& destination : plan.preview.destinations)
        snapshot.destinations.push_back({destination.path, destination.label,
                                         std::string(store::transfer::kStateQueued), 0, plan.preview.bytes_total, 0,
                                         plan.preview.files_total, std::nullopt, std::nullopt, std::nullopt});
    snapshot.verify = plan.verify;
    snapshot.created_at = core::format_rfc3339_utc(std::chrono::system_clock::now());
    record.plan = std::move(plan);
    return record;
}

Result<std::string> TransferService::start(TransferPlan plan, TaskManager& tasks,
                                           std::optional<ProjectCopyLease> lease) const
{
    return enqueue(new_task_record(std::move(plan)), tasks, std::move(lease));
}

Result<std::string> TransferService::enqueue(Record record, TaskManager& tasks,
                                             std::optional<ProjectCopyLease> lease) const
{
    const auto id = record.snapshot.id;
    const auto preview_id = record.plan.preview.preview_id;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    forget_preview_tree(record);
    TRY(persist(record));
    {
        // A root whose disk goes away, wherever it was mounted, is then told unplugged by the run
        // and its retry, not deleted: its disk's mount point is kept as a card copy keeps its
        // destinations'.
        auto connection = TRY(inner_->db.lock());
        TRY(remember_destination_disks(*connection, core::transfer::root_paths(record.plan)));
    }
    TRY(remember(record, kStateEvent));

    auto owned = std::make_shared<Record>(std::move(record));
    auto held_lease = std::make_shared<SharedLease<ProjectCopyLease>>(std::move(lease));
    auto waiting = std::make_shared<WaitingOn>();
    // The run tells the queue when only its end is left to store and when that end is stored, as it
    // lets go of its project: a quit asked from then on is not refused over the run's last steps.
    auto ends = tasks.task_ends();
    TransferService service = *this;
    ExternalWork work{cancel,
                      [service, owned, held_lease, cancel, waiting, ends, id](Result<void> admission) mutable {
                          run_transfer(service, *owned, cancel, std::move(admission), waiting,
                                       {[ends, id] { ends->work_returned(id); },
                                        [held_lease, ends, id] {
                                            ends->ended(id);
                                            held_lease->release();
                                        }});
                          // The service keeps only the snapshot of an ended task: the run's record,
                          // plan and receipts of every file, goes now, not when the queue drops the work.
                          owned.reset();
                          platform::release_free_heap();
                      },
                      [service, id, held_lease, waiting](const std::vector<std::string>& left_in_place) {
                          service.abandon(id, waiting->get(), left_in_place, [held_lease] { held_lease->release(); });
                      }};
    auto queued = tasks.submit_external(id, std::move(work));
    if (queued.is_error()) {
        Record failed = TRY(this->record(id));
        failed.snapshot.state = std::string(store::transfer::kStateFailed);
        failed.snapshot.message = queued.error().message();
        auto persisted = persist(failed);
        TRY(remember(failed, kStateEvent));
        TRY(persisted);
        return queued.release_error();
    }
    // The task is queued and will run: answering an error now would invite the user to start
    // the same transfer again, so a store that cannot be locked keeps its stale preview instead.
    if (auto previews = inner_->previews.lock(); !previews.is_error())
        (*previews)->forget(preview_id);
    return id;
}

}  // namespace kelvarin::tasks::transfer
