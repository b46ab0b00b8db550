#include "commands/transfer/transfer.hpp"

#include "commands/registry/db_work.hpp"
#include "commands/registry/managed_state.hpp"
#include "commands/transfer/asset_import_plan.hpp"
#include "commands/transfer/transfer_folder_looks.hpp"
#include "core/encoding/piecewise_json.hpp"
#include "core/media/asset_routing.hpp"
#include "core/transfer/planner.hpp"
#include "core/transfer/request.hpp"
#include "core/transfer/revalidate_pending.hpp"
#include "shell/application.hpp"
#include "store/transfer/transfer_record_json.hpp"
#include "tasks/destination_disk.hpp"
#include "tasks/manager.hpp"
#include "tasks/operation_gate.hpp"
#include "tasks/transfer/run_failures.hpp"
#include "tasks/transfer/transfer_service.hpp"
#include "tasks/update_gate.hpp"

namespace kelvarin::commands {

// The `req` argument of the plan commands.
template <>
struct ArgumentTraits<core::transfer::TransferRequest> {
    static constexpr std::string_view kType = "TransferRequest";
    static Result<core::transfer::TransferRequest> read(const core::Json& value, shell::Application&)
    {
        return core::transfer::read_transfer_request(value);
    }
};

// The `composer` argument of the plan commands: which plan form of the page asks, and for which
// revision of its request.
template <>
struct ArgumentTraits<tasks::transfer::PreviewComposer> {
    static constexpr std::string_view kType = "PreviewComposer";
    static Result<tasks::transfer::PreviewComposer> read(const core::Json& value, shell::Application&)
    {
        auto fields = TRY(core::JsonObjectReader::of(value, "struct PreviewComposer"));
        return tasks::transfer::PreviewComposer{TRY(fields.required<std::string>("id")),
                                                TRY(fields.required<std::int64_t>("revision"))};
    }
};

namespace {

using core::transfer::TransferPlan;
using core::transfer::TransferRequest;
using tasks::transfer::PreviewComposer;
using tasks::transfer::TransferService;

constexpr std::string_view kKindMismatch = "预检类型不匹配";

// Pieces of the preview's text as the connection takes them: large enough that a piece costs one
// write, small beside the whole text of a large transfer.
constexpr std::size_t kPreviewPieceBytes = 64 * 1024;

// The preview is answered from the plan the store keeps until a start takes it, written in pieces
// as the page reads it: its text, tens of megabytes for a large transfer, is never held whole,
// nor beside a copy of the plan.
Result<CommandAnswer> save_and_answer(const TransferService& service, TransferPlan plan,
                                      std::optional<PreviewComposer> composer)
{
    auto kept = std::make_shared<TransferPlan>(std::move(plan));
    std::shared_ptr<const TransferPlan> shown = kept;
    const auto length =
        core::compact_json_length([&](core::JsonSink& out) { core::transfer::write_answered_preview(out, *shown); });
    TRY(service.save_preview(std::move(kept), std::move(composer)));
    return CommandAnswer::success_in_pieces({length, [shown](const core::TextPieces& out) {
                                                 core::PiecewiseCompactJson text(kPreviewPieceBytes, out);
                                                 core::transfer::write_answered_preview(text, *shown);
                                                 return text.finish();
                                             }});
}

CommandAnswer answered(Result<CommandAnswer> answer)
{
    if (answer.is_error())
        return CommandAnswer::failure(answer.error());
    return answer.release_value();
}

Result<CommandAnswer> plan_file_copy_answer(const TransferService& service, TransferRequest req,
                                            std::optional<PreviewComposer> composer)
{
    TRY(look_at_request_folders(req));
    auto plan = TRY(plan_with_deadline(std::move(req), std::nullopt, service.environment().volumes));
    TRY(tasks::transfer::check_roots_take_writes(plan));
    tasks::keep_planned_destination_disks(core::transfer::root_paths(plan));
    return save_and_answer(service, std::move(plan), std::move(composer));
}

CommandAnswer plan_file_copy(State<TransferService> service, TransferRequest req,
                             std::optional<PreviewComposer> composer)
{
    return answered(plan_file_copy_answer(*service, std::move(req), std::move(composer)));
}

Result<CommandAnswer> plan_asset_import_answer(const store::Db& db, const TransferService& service, TransferRequest req,
                                               std::optional<PreviewComposer> composer)
{
    return save_and_answer(service, TRY(plan_asset_import_for(db, std::move(req), service.environment().volumes)),
                           std::move(composer));
}

CommandAnswer plan_asset_import(State<store::Db> db, State<TransferService> service, TransferRequest req,
                                std::optional<PreviewComposer> composer)
{
    return answered(plan_asset_import_answer(*db, *service, std::move(req), std::move(composer)));
}

// Refuses a plan the user cannot have meant to run any more, remembers an import's folder
// choices for the project's next plan, and queues the task.
Result<std::string> start_plan(const TransferService& service, TransferPlan plan, tasks::TaskManager& manager,
                               std::optional<tasks::ProjectCopyLease> lease)
{
    if (!plan.preview.blockers.empty()) {
        std::string joined;
        for (const auto& blocker : plan.preview.blockers)
            joined += (joined.empty() ? "" : "；") + blocker;
        return AppError::other(std::move(joined));
    }
    const std::vector<std::uint64_t> required(plan.roots.size(), plan.preview.bytes_total);
    plan = TRY(core::transfer::revalidated_with_deadline(std::move(plan), required, service.environment().volumes));
    TRY(tasks::transfer::check_roots_take_writes(plan));
    if (plan.project_id) {
        core::assets::AssetDirectories folders(plan.asset_directories.begin(), plan.asset_directories.end());
        const auto mapping = core::to_compact_json(core::assets::asset_directories_to_json(folders));
        TRY(run_db_blocking(service.db(), [&](store::Connection& connection) {
            return connection.execute("INSERT INTO transfer_asset_mappings(project_id,mapping_json) VALUES(?1,?2) "
                                      "ON CONFLICT(project_id) DO UPDATE SET mapping_json=excluded.mapping_json",
                                      *plan.project_id, mapping);
        }));
    }
    return service.start(std::move(plan), manager, std::move(lease));
}

// The saved plan of `preview_id` once its folders answered, with the update gate's lease: the
// look comes first, so an update or another project command is never held up for a share that
// does not answer. A refusal before the plan is used leaves the preview to start again.
struct StartablePlan {
    tasks::WorkStartLease work_lease;
    TransferPlan plan;
};

Result<StartablePlan> looked_preview(const TransferService& service, tasks::UpdateInstallGate& update_gate,
                                     const std::string& preview_id, Result<void> (*require_kind)(const TransferPlan&))
{
    auto plan = TRY(service.consume_preview(preview_id));
    // A preview of the other kind is used up: it cannot become startable.
    TRY(require_kind(plan));
    auto looked = core::transfer::look_at_plan_folders(plan);
    auto work_lease = looked.is_error() ? Result<tasks::WorkStartLease>(looked.error()) : update_gate.try_start_work();
    if (work_lease.is_error()) {
        // Put back under the bound alone: the page never offers a refused preview again.
        TRY(service.save_preview(std::move(plan)));
        return work_lease.error();
    }
    return StartablePlan{work_lease.release_value(), std::move(plan)};
}

Result<std::string> start_file_copy(shell::Application& app, State<TransferService> service,
                                    State<tasks::UpdateInstallGate> update_gate, std::string preview_id)
{
    auto manager = TRY(managed_state<tasks::TaskManager>(app));
    auto startable = TRY(looked_preview(*service, *update_gate, preview_id, require_file_copy_plan));
    return start_plan(*service, std::move(startable.plan), *manager, std::nullopt);
}

Result<std::string> start_asset_import(shell::Application& app, State<TransferService> service,
                                       State<tasks::UpdateInstallGate> update_gate, std::string preview_id)
{
    auto manager = TRY(managed_state<tasks::TaskManager>(app));
    auto gate = TRY(managed_state<tasks::ProjectOperationGate>(app));
    auto startable = TRY(looked_preview(*service, *update_gate, preview_id, require_asset_import_plan));
    auto lease = TRY(gate->try_copy(*startable.plan.project_id));
    return start_plan(*service, std::move(startable.plan), *manager, std::move(lease));
}

// The page closed a plan form: the previews it planned go, a start of one is refused as expired.
Result<void> drop_transfer_previews(State<TransferService> service, PreviewComposer composer)
{
    return service->drop_previews(composer);
}

Result<core::OrderedJson> list_transfer_tasks(State<TransferService> service)
{
    auto list = core::OrderedJson::array();
    for (const auto& snapshot : service->snapshots())
        list.push_back(store::transfer::snapshot_to_json(snapshot));
    return list;
}

Result<void> cancel_transfer_task(State<TransferService> service, State<tasks::TaskManager> tasks, std::string id)
{
    TRY(service->project_for_task(id));
    // Only a task that has not ended has a run to stop. An interrupted one runs nowhere: what it
    // left (folders under staging names, files not yet published) is taken up by its retry, and
    // answering a cancel of it as done would say something happened that did not.
    const auto record = TRY(service->record(id));
    if (record.snapshot.state == store::transfer::kStateInterrupted)
        return AppError::other("这个传输已经中断，没有在运行，无法取消；重试会从中断处接着完成它，并清理它留下的临时文件夹");
    if (!store::transfer::active(record.snapshot.state))
        return AppError::other("这个传输已经结束，没有可以取消的");
    tasks->cancel(id);
    return {};
}

Result<std::string> retry_transfer_task(shell::Application& app, State<TransferService> service,
                                        State<tasks::UpdateInstallGate> update_gate, std::string id)
{
    // The task's folders are looked at before the gates are taken (see `looked_preview`).
    TRY(core::transfer::look_at_plan_folders(TRY(service->record(id)).plan));
    auto work_lease = TRY(update_gate->try_start_work());
    auto manager = TRY(managed_state<tasks::TaskManager>(app));
    auto gate = TRY(managed_state<tasks::ProjectOperationGate>(app));
    return service->retry(id, *manager, *gate);
}

}  // namespace

Result<void> require_asset_import_plan(const TransferPlan& plan)
{
    // The asset-import planner always names the plan after its project; the file-copy planner
    // never does.
    if (!plan.project_id || !plan.project_name)
        return AppError::other(std::string(kKindMismatch));
    return {};
}

Result<void> require_file_copy_plan(const TransferPlan& plan)
{
    if (plan.project_id)
        return AppError::other(std::string(kKindMismatch));
    return {};
}

void register_transfer_commands(CommandRegistry& registry)
{
    registry.implement("plan_file_copy", &plan_file_copy);
    registry.implement("plan_asset_import", &plan_asset_import);
    registry.implement("start_file_copy", &start_file_copy);
    registry.implement("start_asset_import", &start_asset_import);
    registry.implement("drop_transfer_previews", &drop_transfer_previews);
    registry.implement("list_transfer_tasks", &list_transfer_tasks);
    registry.implement("cancel_transfer_task", &cancel_transfer_task);
    registry.implement("retry_transfer_task", &retry_transfer_task);
}

}  // namespace kelvarin::commands
