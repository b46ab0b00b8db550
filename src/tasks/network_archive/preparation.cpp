#include "tasks/network_archive/preparation.hpp"

#include "core/deadline_call.hpp"
#include "core/encoding/uuid.hpp"
#include "core/fs/anchored_files.hpp"
#include "core/fs/path_rules.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "core/mhl/mhl_creator.hpp"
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

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

namespace kelvarin::tasks::network_archive {

namespace fs = std::filesystem;

namespace {

AppError preparation_cancelled() { return AppError::other("NAS 归档已取消，已写文件保留"); }

struct ProjectRoot {
    std::string path;
    std::string root_id;
    std::string volume_id;
};

Result<ProjectRoot> read_project_root(const store::Db& db, const std::string& project_id)
{
    auto connection = TRY(db.lock());
    auto statement = TRY(connection->prepare("SELECT root_path,root_id,root_volume_id FROM projects WHERE id=?1"));
    TRY(statement.bind_all(project_id));
    if (!TRY(statement.step()))
        return AppError::db(0, "Query returned no rows");
    return ProjectRoot{TRY(statement.text(0)), TRY(statement.text(1)), TRY(statement.text(2))};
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

// What the preparation holds while it works; all of it is released before the run starts.
struct Held {
    std::optional<core::OwnedProjectRoot> root;
    platform::UniqueFd source_pin;
    platform::UniqueFd target_pin;
    std::optional<StorageProof> proof;
};

class Preparation {
public:
    Preparation(const NetworkArchiveManager& manager, const PreparationInputs& inputs) : manager_(manager), in_(inputs) {}

    // Everything up to the stored plan; the row exists only once this returns a plan.
    Result<core::nas::NetworkPlan> plan_and_reserve()
    {
        for (const auto& exclude : in_.excludes)
            TRY(core::validate_contained_relative_path("NAS 排除目录", exclude));
        if (in_.cancel.is_set())
            return preparation_cancelled();
        auto project = TRY(read_project_root(manager_.db(), in_.project_id));
        held_.root = TRY(core::OwnedProjectRoot::open_for_inspection(project.path, in_.project_id, project.root_id));
        const fs::path root_path = held_.root->path();
        TRY(held_.root->revalidate_for_inspection(root_path));
        TRY(core::ensure_no_nested_owned_directories(root_path, "NAS 源项目"));

        auto target = TRY(open_target(in_.target_dir));
        target_ = std::move(target.path);
        held_.target_pin = std::move(target.pin);
        held_.source_pin = TRY(core::open_directory_no_follow(root_path));
        held_.proof = TRY(manager_.storage_proof()(root_path, target_));
        if (held_.proof->source_volume_id() != project.volume_id)
            return AppError::other("源卷与项目持久身份不符");

        auto started = core::mhl::OffsetTime::local(std::chrono::system_clock::now());
        core::nas::NetworkPlan plan;
        auto project_uuid = core::Uuid::parse(in_.project_id);
        if (project_uuid.is_error())
            return AppError::other("项目 UUID 无效");
        auto root_uuid = core::Uuid::parse(project.root_id);
        if (root_uuid.is_error())
            return AppError::other("项目根 UUID 无效");
        plan.binding.project_id = *project_uuid;
        plan.binding.source_root_id = *root_uuid;
        plan.binding.archive_root_id = core::Uuid::random_v4();
        plan.binding.target_volume_id = held_.proof->target_volume_id();
        plan.binding.attempt_id = TRY(core::Uuid::parse(in_.attempt_id));
        plan.source_path = root_path.string();
        plan.source_volume_id = project.volume_id;
        plan.source_inode = TRY(core::identity_of(held_.source_pin.get())).inode;
        plan.target_parent = target_.string();
        plan.target_parent_inode = TRY(core::identity_of(held_.target_pin.get())).inode;
        plan.creator = core::mhl::MhlCreator::create(started, started);
        plan.excludes = in_.excludes;
        auto archive_root = core::nas::target_path(plan);
        TRY(core::call_with_deadline<void>(archive_root, core::kStorageDeadline, [archive_root]() -> Result<void> {
            return core::ensure_no_owned_ancestor(archive_root, "NAS 归档目标");
        }));
        auto listed = TRY(inventory(root_path, in_.cancel, in_.excludes));
        TRY(core::nas::check_share_names(listed));
        core::nas::NetworkProgress progress;
        progress.files_total = listed.size();
        for (const auto& path : listed) {
            TRY(held_.root->revalidate_for_inspection(root_path));
            TRY(held_.proof->revalidate());
            TRY(pin_matches(held_.source_pin.get(), root_path));
            auto file = TRY(core::nas::open_planned_source(held_.source_pin.get(), path));
            auto digest = TRY(core::nas::digest_file(file.get(), in_.cancel));
            struct stat info{};
            if (platform::sys().fstat(file.get(), &info) != 0)
                return AppError::io(errno);
            auto mtime = mtime_of(info);
            auto target_mtime = mtime;
            target_mtime.nanos -= target_mtime.nanos % target.time_step;   // what the share keeps of it
            plan.files.push_back({path, std::move(digest), mtime, target_mtime});
            progress.files_done = plan.files.size();
            progress.current_file = path;
            manager_.report_progress(in_.attempt_id, progress);
        }
        plan.creator.finished_at = core::mhl::OffsetTime::local(std::chrono::system_clock::now());
        TRY(core::nas::validate_new(plan));

        auto again = TRY(inventory(root_path, in_.cancel, in_.excludes));
        if (again != listed)
            return AppError::other("建立计划期间源文件列表改变");
        TRY(held_.root->revalidate_for_inspection(root_path));
        TRY(held_.proof->revalidate());
        TRY(pin_matches(held_.source_pin.get(), root_path));
        TRY(pin_matches(held_.target_pin.get(), target_));
        {
            auto connection = TRY(manager_.db().lock());
            TRY(store::network_tasks::reserve(*connection, plan));
        }
        return plan;
    }

    // The last checks before the run, which also anchor the attempt beside its future archive
    // root; a failure leaves the stored row interrupted with its reason.
    Result<void> final_check(const core::nas::NetworkPlan& plan)
    {
        auto checked = [&]() -> Result<void> {
            if (in_.cancel.is_set())
                return preparation_cancelled();
            TRY(held_.proof->revalidate());
            TRY(pin_matches(held_.target_pin.get(), target_));
            TRY(core::nas::verify_parent_anchor(held_.target_pin.get(), plan, true));
            TRY(pin_matches(held_.target_pin.get(), target_));
            TRY(held_.proof->revalidate());
            return {};
        }();
        if (!checked.is_error())
            return {};
        auto connection = TRY(manager_.db().lock());
        TRY(store::network_tasks::mark_queued_interrupted(*connection, in_.attempt_id, checked.error().message()));
        return checked.error();
    }

    void release() { held_ = Held(); }

private:
    const NetworkArchiveManager& manager_;
    const PreparationInputs& in_;
    Held held_;
    fs::path target_;
};

}  // namespace

void prepare_and_run(const NetworkArchiveManager& manager, PreparationInputs inputs)
{
    ActiveRegistration registration(manager, inputs.attempt_id);
    Preparation preparation(manager, inputs);
    auto prepared = [&]() -> Result<core::nas::NetworkPlan> {
        auto plan = TRY(preparation.plan_and_reserve());
        TRY(preparation.final_check(plan));
        preparation.release();
        TRY(manager.cache_plan(plan));
        return plan;
    }();
    if (prepared.is_error()) {
        preparation.release();
        { auto released = std::move(inputs.lease); }
        manager.preparation_failed(inputs.attempt_id, inputs.cancel, prepared.error());
        return;
    }
    auto outcome = manager.run_prepared()(manager, PreparedRun{std::move(*prepared), std::move(inputs.lease)}, inputs.cancel);
    // The run records every outcome of the row it owns; its error means it never obtained it.
    if (outcome.is_error())
        manager.show_failure(inputs.attempt_id, inputs.cancel, outcome.error());
}

}  // namespace kelvarin::tasks::network_archive
