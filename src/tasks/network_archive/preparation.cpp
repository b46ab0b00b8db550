#include "tasks/network_archive/preparation.hpp"

#include "core/deadline_call.hpp"
#include "core/encoding/uuid.hpp"
#include "core/fs/anchored_files.hpp"
#include "core/fs/path_rules.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "core/mhl/mhl_creator.hpp"
#include "core/test_point.hpp"
#include "core/nas/descriptors.hpp"
#include "core/nas/execution/file_digest.hpp"
#include "core/nas/archive_root/parent_anchor.hpp"
#include "core/ownership/owned_directory.hpp"
#include "core/ownership/owned_nesting.hpp"
#include "platform/volumes/smb_mounts.hpp"
#include "platform/syscalls.hpp"
#include "platform/unique_fd.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/network_tasks/network_task_reserve.hpp"
#include "tasks/network_archive/inventory.hpp"
#include "tasks/network_archive/preparation_watch.hpp"
#include "tasks/network_archive/run_error_text.hpp"
#include "tasks/network_archive/share_watch.hpp"
#include "tasks/project/project_root_access.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

namespace kelvarin::tasks::network_archive {

namespace fs = std::filesystem;

namespace {

AppError preparation_cancelled() { return AppError::other(std::string(core::nas::kCancelledBeforeCopyingText)); }

struct ProjectRoot {
    std::string path;
    std::string root_id;
    std::string volume_id;
};

Result<ProjectRoot> read_project_root(const store::Db& db, const std::string& project_id)
{
    auto connection = TRY(db.lock());
    auto statement =
        TRY(connection->prepare("SELECT root_path,root_id,root_volume_id,name FROM projects WHERE id=?1"));
    TRY(statement.bind_all(project_id));
    if (!TRY(statement.step()))
        return AppError::db(0, "Query returned no rows");
    ProjectRoot root{TRY(statement.text(0)), TRY(statement.text(1)), TRY(statement.text(2))};
    // A damaged record of the project's folders is refused naming it before anything is listed: a
    // root recorded as "/" or a relative path would have the plan list and copy the whole disk, or
    // a folder below wherever the program runs, as the project.
    TRY(ensure_project_folder_records(*connection, project_id, statement.display_text(3), root.path));
    return root;
}

core::nas::SourceMtime mtime_of(const struct stat& info)
{
    return {static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
}

// The chosen target folder resolved and opened, with the step in which its share keeps file
// times. These are the preparation's first looks at the share: they run under the storage
// deadline, so a share that stopped answering fails the attempt and frees the project instead
// of leaving it "planning" for good.
struct OpenedTarget {
    fs::path path;
    platform::UniqueFd pin;
    std::uint32_t time_step = 100;
};

Result<OpenedTarget> open_target(const fs::path& chosen)
{
    return core::call_with_deadline<OpenedTarget>(chosen.string(), core::kStorageDeadline, [chosen]() -> Result<OpenedTarget> {
        OpenedTarget target;
        std::error_code ec;
        target.path = fs::canonical(chosen, ec);
        if (ec)
            return AppError::io(ec.value());
        target.pin = TRY(core::open_directory_no_follow(target.path));
        target.time_step = TRY(platform::smb_time_step_nanos(target.pin.get()));
        return target;
    });
}

// What the preparation finds and holds. Its work on the project's disk and on the share runs on
// threads of their own (PreparationWatch), which share it with the preparing thread: work given
// up while its call hangs keeps what it touches, and the preparing thread touches none of it
// until the work has answered.
struct Work {
    NetworkArchiveManager manager;
    std::string attempt_id;
    std::string project_id;
    std::string target_dir;
    std::vector<std::string> excludes;
    core::Cancel cancel;
    ProjectRoot project{};
    std::optional<core::OwnedProjectRoot> root{};
    platform::UniqueFd source_pin{};
    platform::UniqueFd target_pin{};
    std::optional<StorageProof> proof{};
    fs::path target{};
    core::nas::NetworkPlan plan{};

    // Proves the storage and the project, lists and hashes every file into the plan, and proves
    // the listing and the folders unchanged once every file is hashed.
    Result<void> plan_files(const PreparationWatch& watch)
    {
        root = TRY(core::OwnedProjectRoot::open_for_inspection(project.path, project_id, project.root_id));
        const fs::path root_path = root->path();
        TRY(root->revalidate_for_inspection(root_path));
        TRY(core::ensure_no_nested_owned_directories(root_path, "NAS 源项目"));

        auto opened = TRY(open_target(target_dir));
        target = std::move(opened.path);
        target_pin = std::move(opened.pin);
        source_pin = TRY(core::nas::on_project_side(core::open_directory_no_follow(root_path)));
        proof = TRY(manager.storage_proof()(root_path, target));
        if (proof->source_volume_id() != project.volume_id)
            return AppError::other("源卷与项目持久身份不符");

        auto started = core::mhl::OffsetTime::local(std::chrono::system_clock::now());
        auto project_uuid = core::Uuid::parse(project_id);
        if (project_uuid.is_error())
            return AppError::other("项目 UUID 无效");
        auto root_uuid = core::Uuid::parse(project.root_id);
        if (root_uuid.is_error())
            return AppError::other("项目根 UUID 无效");
        plan.binding.project_id = *project_uuid;
        plan.binding.source_root_id = *root_uuid;
        plan.binding.archive_root_id = core::Uuid::random_v4();
        plan.binding.target_volume_id = proof->target_volume_id();
        plan.binding.attempt_id = TRY(core::Uuid::parse(attempt_id));
        plan.source_path = root_path.string();
        plan.source_volume_id = project.volume_id;
        plan.source_inode = TRY(core::identity_of(source_pin.get())).inode;
        plan.target_parent = target.string();
        plan.target_parent_inode = TRY(core::identity_of(target_pin.get())).inode;
        plan.creator = core::mhl::MhlCreator::create(started, started);
        plan.excludes = excludes;
        auto archive_root = core::nas::target_path(plan);
        TRY(core::call_with_deadline<void>(archive_root, core::kStorageDeadline, [archive_root]() -> Result<void> {
            return core::ensure_no_owned_ancestor(archive_root, "NAS 归档目标");
        }));
        auto listed = TRY(core::nas::on_project_side(inventory(root_path, cancel, excludes)));
        TRY(core::nas::check_share_names(listed));
        core::nas::NetworkProgress progress;
        progress.files_total = listed.size();
        // Each chunk read shows the work moving; the view's progress is told once per file.
        core::nas::NetworkProgress read;
        const core::nas::ProgressSink chunk_read = [&watch](const core::nas::NetworkProgress&) { watch.moved(); };
        for (const auto& path : listed) {
            core::test_point("nas-preparation-file");
            TRY(root->revalidate_for_inspection(root_path));
            TRY(proof->revalidate());
            TRY(pin_matches(source_pin.get(), root_path));
            auto file = TRY(core::nas::on_project_side(core::nas::open_planned_source(source_pin.get(), path)));
            auto digest =
                TRY(core::nas::on_project_side(core::nas::digest_source_observed(file.get(), cancel, read, chunk_read)));
            struct stat info{};
            if (platform::sys().fstat(file.get(), &info) != 0)
                return core::nas::on_project_side(AppError::io(errno));
            auto mtime = mtime_of(info);
            auto target_mtime = mtime;
            target_mtime.nanos -= target_mtime.nanos % opened.time_step;   // what the share keeps of it
            plan.files.push_back({path, std::move(digest), mtime, target_mtime});
            progress.files_done = plan.files.size();
            progress.current_file = path;
            watch.report(progress);
        }
        plan.creator.finished_at = core::mhl::OffsetTime::local(std::chrono::system_clock::now());
        TRY(core::nas::validate_new(plan));

        auto again = TRY(core::nas::on_project_side(inventory(root_path, cancel, excludes)));
        if (again != listed)
            return AppError::other("建立计划期间源文件列表改变");
        TRY(root->revalidate_for_inspection(root_path));
        TRY(proof->revalidate());
        TRY(pin_matches(source_pin.get(), root_path));
        return pin_matches(target_pin.get(), target);
    }

    // The last checks before the run, which also anchor the attempt beside its future archive root.
    Result<void> final_check() const
    {
        core::test_point("nas-preparation-reserved");
        if (cancel.is_set())
            return preparation_cancelled();
        TRY(proof->revalidate());
        TRY(pin_matches(target_pin.get(), target));
        TRY(core::nas::verify_parent_anchor(target_pin.get(), plan, core::nas::AnchorUse::Create));
        TRY(pin_matches(target_pin.get(), target));
        return proof->revalidate();
    }

    // Lets go of the folders and the proof; only once no work runs on them.
    void release()
    {
        proof.reset();
        source_pin.reset();
        target_pin.reset();
        root.reset();
    }
};

// The plan stored, anchored and shown queued; every failure is the caller's to record. A failure
// once the plan is stored leaves its row interrupted with its reason.
Result<core::nas::NetworkPlan> prepare(const NetworkArchiveManager& manager, const PreparationInputs& inputs)
{
    for (const auto& exclude : inputs.excludes)
        TRY(core::validate_contained_relative_path("NAS 排除目录", exclude));
    if (inputs.cancel.is_set())
        return preparation_cancelled();
    auto work = std::make_shared<Work>(Work{manager, inputs.attempt_id, inputs.project_id, inputs.target_dir,
                                            inputs.excludes, inputs.cancel});
    work->project = TRY(read_project_root(manager.db(), inputs.project_id));
    PreparationWatch watch(manager, inputs.attempt_id, inputs.cancel, inputs.target_dir, work->project.path);
    // The project's side of the looks is labelled as it goes; the rest is the share's.
    const auto told = [&](const AppError& error) {
        return preparation_error(error, share_name(inputs.target_dir), work->project.path);
    };
    if (auto planned = watch.run([work, watch] { return work->plan_files(watch); }); planned.is_error())
        return told(planned.error());
    // Nothing is stored for an attempt cancelled while it was planned.
    if (inputs.cancel.is_set())
        return preparation_cancelled();
    {
        auto connection = TRY(manager.db().lock());
        TRY(store::network_tasks::reserve(*connection, work->plan));
    }
    auto checked = watch.run([work] { return work->final_check(); });
    if (checked.is_error()) {
        auto connection = TRY(manager.db().lock());
        const auto error = told(checked.error());
        TRY(store::network_tasks::mark_queued_interrupted(*connection, inputs.attempt_id, error.message()));
        return error;
    }
    work->release();
    TRY(manager.cache_plan(work->plan));
    return std::move(work->plan);
}

}  // namespace

void prepare_and_run(const NetworkArchiveManager& manager, PreparationInputs inputs)
{
    ActiveRegistration registration(manager, inputs.attempt_id);
    auto prepared = prepare(manager, inputs);
    if (prepared.is_error()) {
        { auto released = std::move(inputs.lease); }
        // Nothing was copied before the run: a cancel says so, whatever step it stopped (a digest
        // it cut short answers with the read's own details).
        const auto& cancelled = core::nas::kCancelledBeforeCopyingText;
        const bool plain = inputs.cancel.is_set() && !prepared.error().message().starts_with(cancelled);
        manager.preparation_failed(inputs.attempt_id, inputs.cancel,
                                   plain ? AppError::other(std::string(cancelled)) : prepared.error());
        return;
    }
    auto outcome = manager.run_prepared()(manager, PreparedRun{std::move(*prepared), std::move(inputs.lease)}, inputs.cancel);
    // The run records every outcome of the row it owns; its error means it never obtained it.
    if (outcome.is_error())
        manager.show_failure(inputs.attempt_id, inputs.cancel, outcome.error());
}

}  // namespace kelvarin::tasks::network_archive
