#include "core/pipeline/copy_run.hpp"
#include "core/disproved/set_aside.hpp"

#include "core/fs/stable_directory_guard.hpp"
#include "core/pipeline/destination/copy_scopes.hpp"
#include "core/pipeline/destination_lanes.hpp"
#include "core/pipeline/descriptor_ops.hpp"
#include "core/device/disk_not_connected.hpp"
#include "core/pipeline/io_failure.hpp"
#include "core/pipeline/destination/partial_scope.hpp"
#include "core/pipeline/recovery/recovery.hpp"
#include "core/pipeline/source_failure.hpp"
#include "core/pipeline/writers/unnamed_partial.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/encoding/uuid.hpp"
#include "core/test_point.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <utility>

namespace kelvarin::core::pipeline {

namespace {

// The destination root or its nearest existing ancestor, which must be a real directory.
Result<std::filesystem::path> probe_path_of(const std::filesystem::path& root)
{
    auto path = root;
    for (;;) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0) {
            if (S_ISLNK(info.st_mode))
                return io_failure(CopyIoKind::InvalidInput, "目的地能力预检路径不能是符号链接");
            if (!S_ISDIR(info.st_mode))
                return io_failure(CopyIoKind::InvalidInput, "目的地能力预检路径不是目录");
            return path;
        }
        if (errno != ENOENT)
            return AppError::io(errno);
        if (!path.has_relative_path() || path.parent_path() == path)
            return io_failure(CopyIoKind::NotFound, "目的地没有可用于能力预检的已存在上级目录");
        path = path.parent_path();
    }
}

// The reason of every file at a destination root found missing as the run pins it: its disk not
// connected where the folder went with the disk, else the folder removed.
std::string removed_destination_text(const std::filesystem::path& root)
{
    if (auto away = device::disk_not_connected(root))
        return std::move(*away);
    return fmt::format("目的地文件夹“{}”在拷贝开始时已被删除或移走，这个目的地已放弃，没有重新创建",
                       lossy_utf8(root.native()));
}

}  // namespace

Result<CopyOutcome> run_plan_observed(const CopyPlan& plan, Progress& progress, const std::atomic<bool>& cancel,
                                      const StrategyProbe& probe, const std::optional<PublishIntentCallback>& publish_intent,
                                      const std::optional<DestinationCheck>& destination_check,
                                      verify::VerifyMode verify_mode, Publication publication)
{
    if (plan.destinations.empty())
        return AppError::other("没有选择目的地");

    test_point("copy-run-starting");
    CopyRunContext context;
    for (const auto& root : plan.destinations)
        context.probe_paths.push_back(TRY(probe_path_of(root)));
    test_point("copy-run-destinations-found");
    // Owned roots removed before the run pins them (found only through an ancestor): given up
    // from the start. Each is still pinned through that ancestor, so that every per-destination
    // list keeps its index, but nothing is ever written there.
    std::vector<std::optional<std::string>> removed(plan.destinations.size());
    // An owned root that is gone now: removed between one step of the start and the next. A
    // step that fails for it gives it up, as if it had been found gone at the first look.
    auto removed_meanwhile = [&](std::size_t k) {
        struct stat info {};
        if (!plan.destinations_exist || removed[k] ||
            !(::lstat(plan.destinations[k].c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)))
            return false;
        removed[k] = removed_destination_text(plan.destinations[k]);
        return true;
    };
    auto every_root_removed = [&] {
        return std::all_of(removed.begin(), removed.end(), [](const auto& text) { return text.has_value(); });
    };
    if (plan.destinations_exist) {
        for (std::size_t k = 0; k < plan.destinations.size(); ++k)
            if (context.probe_paths[k] != plan.destinations[k])
                removed[k] = removed_destination_text(plan.destinations[k]);
    }
    for (std::size_t k = 0; k < plan.destinations.size(); ++k) {
        auto guard = StableDirectoryGuard::acquire(context.probe_paths[k], "目的地根目录", false);
        if (guard.is_error() && removed_meanwhile(k)) {
            context.probe_paths[k] = TRY(probe_path_of(plan.destinations[k]));
            guard = StableDirectoryGuard::acquire(context.probe_paths[k], "目的地根目录", false);
        }
        context.guards.push_back(std::make_shared<const StableDirectoryGuard>(TRY(std::move(guard))));
    }
    if (destination_check) {
        for (std::size_t k = 0; k < context.guards.size(); ++k) {
            if (removed[k])
                continue;
            auto checked = (*destination_check)(k, *context.guards[k], DestinationCheckDepth::Full);
            if (!checked.is_error() || removed_meanwhile(k))
                continue;
            if (!plan.destinations_exist)
                return checked.release_error();
            // No longer the caller's (another disk under its path, its owner's records gone, the
            // disk away or taking no writes): given up alone, like a root found removed, and the
            // others are still copied to.
            removed[k] = io_text(checked.error());
        }
    }
    if (plan.destinations_exist && every_root_removed())
        return io_failure(CopyIoKind::NotFound, *removed.front());
    for (const auto& guard : context.guards) {
        auto strategy = probe(*guard);
        if (strategy.is_error())
            return app_error_as_io(strategy.error());
        context.strategies.push_back(*strategy);
    }
    for (std::size_t k = 0; k < plan.destinations.size(); ++k) {
        auto relative = path_below(plan.destinations[k], context.probe_paths[k]);
        if (!relative)
            return io_failure(CopyIoKind::Other, "目的地跳出了固定根目录");
        if (!relative->empty() && !has_only_normal_components(*relative))
            return io_failure(CopyIoKind::InvalidInput, "目的地相对路径含有不安全组件");
        context.anchors.push_back({context.probe_paths[k], *relative, context.guards[k]});
    }
    for (std::size_t k = 0; k < plan.destinations.size(); ++k) {
        struct stat info {};
        if (removed[k] || ::stat(plan.destinations[k].c_str(), &info) != 0)
            continue;   // a missing root has nothing to recover
        auto recovered = context.strategies[k] == PublishStrategy::Exclusive
                             ? visit_exclusive_publish_intents(plan.destinations[k], nullptr)
                             : recover_atomic_partial_scopes(plan.destinations[k], context.anchors[k]);
        if (recovered.is_error() && !removed_meanwhile(k))
            return recovered.release_error();
    }
    if (plan.destinations_exist && every_root_removed())
        return io_failure(CopyIoKind::NotFound, *removed.front());
    // Before any file is written, the copies earlier runs proved wrong leave the files' own names.
    std::vector<bool> skipped(removed.size());
    for (std::size_t k = 0; k < removed.size(); ++k)
        skipped[k] = removed[k].has_value();
    auto disproved = disproved::meet_disproved_copies(plan, skipped);

    const auto held_in_round = HeldDirectories::in_round_share(context.anchors.size());
    for (std::size_t k = 0; k < context.anchors.size(); ++k) {
        // A folder is made only in a destination proven the caller's right before: one whose owner's
        // records were removed since its last full check receives no new folder.
        HeldDirectories::BeforeMaking proven = [&context, k] {
            return context.destination_still_checked(k, DestinationCheckDepth::BeforePublishing);
        };
        context.held.push_back(
            std::make_unique<RunDestination>(context.anchors[k], held_in_round, std::move(proven), !plan.folders_exist));
    }
    context.scope = plan.scope ? *plan.scope : Uuid::random_v4().hyphenated();
    auto registration = ActiveCopyScopes::register_scope(context.scope);
    context.progress = &progress;
    context.cancel = &cancel;
    context.publish_intent = publish_intent ? &*publish_intent : nullptr;
    context.destination_check = destination_check ? &*destination_check : nullptr;
    context.verify_mode = verify_mode;
    context.plan = &plan;
    context.publish_together = publication == Publication::Together;
    context.staged.bound_files(files_per_publication(plan));
    context.staged.bound_unnamed(unnamed_partials_bound());
    if (context.publish_together) {
        // The batches' publication looks every folder up again (see HeldDirectories): between two,
        // a folder is looked up by name at its first use only.
        for (auto& destination : context.held)
            destination->begin_round();
    }

    CopyOutcome outcome;
    outcome.files.reserve(plan.planned().size());
    std::vector<bool> failed(plan.destinations.size(), false);
    for (std::size_t k = 0; k < removed.size(); ++k)
        failed[k] = removed[k].has_value();
    bool stopped_by_cancel = false;
    if (context.publish_together && plan.destinations.size() > 1) {
        DestinationLanes lanes(plan, context);
        stopped_by_cancel = lanes.copy_all(failed, outcome.files);
    } else {
        stopped_by_cancel = copy_in_order(plan, 0, plan.planned().size(), context, failed, outcome.files);
    }
    for (std::size_t k = 0; k < failed.size(); ++k) {
        if (failed[k])
            outcome.failed_destinations.push_back(k);
        if (!removed[k])
            continue;
        for (auto& file : outcome.files)
            if (file.outcomes[k].tag == DestOutcome::Tag::Untouched)
                file.outcomes[k] = DestOutcome::failed(*removed[k]);
    }
    if (context.source_lost)
        retell_reads_as_source_gone(outcome.files, plan.source_kind);
    context.held.clear();
    if (!plan.scope_kept_by_caller)
        for (const auto& anchor : context.anchors)
            remove_own_scope(anchor, context.scope);
    outcome.cancelled = stopped_by_cancel || context.cancelled();
    outcome.disproved = std::move(disproved);
    outcome.uncached_unavailable = context.uncached_unavailable.load();
    return outcome;
}

void CopyRunContext::remember_batch_filesystems(const std::vector<bool>& given_up)
{
    batch_flush = {};
    if (!publish_together)
        return;
    for (std::size_t k = 0; k < held.size(); ++k) {
        if (!held[k] || given_up[k])   // a destination lane holds its own destination only
            continue;
        const auto& guard = *held[k]->anchor().guard;
        // Not remembered (no descriptor left, no type to tell): the batch flushes each of its
        // partials and folders there itself, which is as durable.
        (void)batch_flush.add_filesystem(guard.fd(), guard.device(), platform::system_filesystem_types());
    }
}

bool copy_in_order(const CopyPlan& plan, std::size_t first, std::size_t last, CopyRunContext& context,
                   std::vector<bool>& failed, std::vector<FileResult>& files, const ReadWholeFiles* read_whole,
                   bool publish_at_end)
{
    // A batch that goes on from the last call keeps the file systems remembered before its first
    // partial was written: their flush must report every write-back failure since then.
    if (context.staged.empty())
        context.remember_batch_filesystems(failed);
    auto& progress = *context.progress;
    auto publish = [&](std::vector<bool>& given_up) { publish_staged(plan, context, files, given_up); };
    bool stopped_by_cancel = false;
    for (std::size_t i = first; i < last; ++i) {
        const auto file = plan.planned()[i];
        context.next_file = !read_whole && i + 1 < last ? std::optional(plan.planned()[i + 1]) : std::nullopt;
        if (context.cancelled()) {
            stopped_by_cancel = true;
            break;
        }
        if (std::all_of(failed.begin(), failed.end(), [](bool f) { return f; }))
            break;
        if (context.source_lost) {
            // The card is gone: every file left fails now with that reason, none waits for
            // attempts that cannot succeed.
            DestOutcomes outcomes(plan.destinations.size());
            for (std::size_t k = 0; k < outcomes.size(); ++k)
                if (!failed[k])
                    outcomes[k] = DestOutcome::failed(source_removed_text(plan.source_kind));
            files.emplace_back(file.index, std::move(outcomes));
            continue;
        }
        if (read_whole) {
            if (const auto& bytes = (*read_whole)[i - first])
                context.ahead = ReadAhead{file.index, StreamSource{platform::UniqueFd(), *bytes, true}};
        } else {
            progress.set_current(std::string(file.source));
        }
        context.file_index = files.size();
        const auto given_up_before = failed;
        auto result = copy_one(plan, file, failed, context);
        bool cancelled_inside = std::any_of(result.outcomes.begin(), result.outcomes.end(), [](const DestOutcome& o) {
            return o.tag == DestOutcome::Tag::Failed && o.text == kCancelledText;
        });
        // Counted as its bytes are, once written: a batch published at its end must not show its
        // bytes copied and none of its files.
        if (!cancelled_inside)
            progress.files_done.fetch_add(1, std::memory_order_relaxed);
        files.push_back(std::move(result));
        if (failed != given_up_before && !context.staged.empty()) {
            // A destination this file gave up (full, gone read-only…) still receives the files
            // written in full before it, as it would have had each been published on its own.
            auto given_up_now = std::exchange(failed, given_up_before);
            publish(failed);
            for (std::size_t k = 0; k < failed.size(); ++k)
                failed[k] = failed[k] || given_up_now[k];
        } else if (context.staged.empty() || context.staged.full()) {
            publish(failed);
        }
        if (cancelled_inside) {
            stopped_by_cancel = true;
            break;
        }
    }
    // Files written before a cancel are published too: their bytes are complete.
    if (publish_at_end || stopped_by_cancel || context.cancelled() || context.staged.full())
        publish(failed);
    context.ahead.reset();
    return stopped_by_cancel;
}

Result<CopyOutcome> run_plan_for_verification(const CopyPlan& plan, Progress& progress, const std::atomic<bool>& cancel,
                                              const std::optional<PublishIntentCallback>& publish_intent,
                                              const std::optional<DestinationCheck>& destination_check,
                                              verify::VerifyMode verify_mode, Publication publication)
{
    StrategyProbe standard = [](const StableDirectoryGuard& guard) -> Result<PublishStrategy> {
        auto duplicate = duplicate_descriptor(guard.fd());
        if (duplicate.is_error())
            return io_failure(CopyIoKind::Other, duplicate.error().message());
        return safe_publish_strategy_handle(duplicate->get(), guard.filesystem_types());
    };
    return run_plan_observed(plan, progress, cancel, standard, publish_intent, destination_check, verify_mode,
                             publication);
}

}  // namespace kelvarin::core::pipeline
