#include "commands/archive/archive.hpp"

#include "commands/archive/project_archive_preparation.hpp"
#include "commands/project/project_folders_answer.hpp"
#include "commands/registry/archive_request_argument.hpp"
#include "commands/registry/db_work.hpp"
#include "core/bounded_wait.hpp"
#include "core/deadline_call.hpp"
#include "core/device/volume_queries.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "core/log.hpp"
#include "shell/application.hpp"

#include <fmt/format.h>
#include <set>
#include <sys/stat.h>

namespace kelvarin::commands {

namespace {

using tasks::archive::ArchiveManager;

constexpr auto kArchiveStopPatience = std::chrono::seconds(5);
constexpr std::string_view kUnreadableArchiveRecord = "这条本地归档记录无法读取，已原样保留";

auto log() { return core::log_target("kelvarin_lib::commands::archive"); }

bool same_request(const models::ArchiveRequest& a, const models::ArchiveRequest& b) { return a == b; }

// Repeated separators, "." after the first component and a trailing separator go; ".." and a
// leading "." stay. Nothing is resolved on disk.
std::string lexically_rebuilt(const std::string& path)
{
    std::string rebuilt = path.starts_with('/') ? "/" : "";
    bool first = true;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        auto component = std::string_view(path).substr(start, end - start);
        if (!component.empty() && (component != "." || (first && rebuilt.empty()))) {
            if (!rebuilt.empty() && rebuilt.back() != '/')
                rebuilt += '/';
            rebuilt += component;
        }
        if (!component.empty())
            first = false;
        start = end + 1;
    }
    return rebuilt;
}

// A stored attempt that cannot be read is still listed, under its id and project, as unreadable
// (how it ended is not known, so it must not pass for a failed one) with the reader's reason,
// which the page words in the user's language; a parser may quote the damaged bytes, which the
// page's JSON cannot carry as they are. The row stays as it is; the other attempts are listed.
models::ArchiveTaskSnapshot unreadable_archive_snapshot(const std::string& id, std::string project_id,
                                                        const AppError& error)
{
    log()->error("本地归档记录 {} 无法读取，已原样保留：{}", id, error.message());
    models::ArchiveTaskSnapshot snapshot;
    snapshot.id = id;
    snapshot.project_id = std::move(project_id);
    snapshot.state = models::ArchiveTaskState::Unreadable;
    snapshot.message = core::lossy_utf8(error.message());
    return snapshot;
}

// The project's root and the chosen target, each asked once, bounded, before the preparation
// works in them: one on a disk or share that stopped answering is named within the deadline.
Result<void> ensure_archive_folders_answer(const store::Db& db, const models::ArchiveRequest& request)
{
    TRY(ensure_project_root_answers(db, request.project_id));
    return core::ensure_storage_answers("归档目标", request.target_dir);
}

}  // namespace

Result<std::string> start_archive(const tasks::UpdateInstallGate& update_gate, ArchiveManager& manager,
                                  const models::ArchiveRequest& request, const tasks::ProjectStorage& storage)
{
    // The folders are looked at before the leases are taken: a look that waits out its deadline
    // on a stopped share must not hold up an update or the project's trash, archive or completion.
    TRY(ensure_archive_folders_answer(manager.db(), request));
    auto lease = TRY(update_gate.try_start_work());
    auto reservation = TRY(manager.reserve(request.project_id));
    // The preparation looks at the project's folder and the target between its statements: it runs
    // on a connection of its own, so a folder that stops answering holds up only this start.
    auto prepared = TRY(run_db_apart_from_writer(manager.db(), [&](store::Connection& connection) {
        return prepare_archive_when_idle(connection, request, reservation, storage);
    }));
    return manager.start(std::move(reservation), request, std::move(prepared));
}

Result<std::string> retry_archive(const tasks::UpdateInstallGate& update_gate, ArchiveManager& manager,
                                  const std::string& attempt_id, const tasks::ProjectStorage& storage)
{
    auto first = TRY([&]() -> Result<models::ArchiveRequest> {
        auto connection = TRY(manager.db().lock());
        return retryable_local_archive(*connection, attempt_id);
    }());
    TRY(ensure_archive_folders_answer(manager.db(), first));   // before the leases, as for a start
    auto lease = TRY(update_gate.try_start_work());
    auto reservation = TRY(manager.reserve(first.project_id));
    auto prepared = TRY(run_db_apart_from_writer(
        manager.db(), [&](store::Connection& connection) -> Result<tasks::archive::PreparedArchive> {
            auto second = TRY(retryable_local_archive(connection, attempt_id));
            if (!same_request(first, second))
                return AppError::other("归档重试计划已改变");
            return prepare_archive_when_idle(connection, first, reservation, storage);
        }));
    reservation.set_retry_of(attempt_id);
    return manager.start(std::move(reservation), first, std::move(prepared));
}

Result<models::ArchiveRequest> retryable_local_archive(store::Connection& connection, const std::string& attempt_id)
{
    std::string project_id;
    std::string snapshot_json;
    std::string state;
    {
        auto row = TRY(connection.prepare("SELECT project_id,snapshot_json,state FROM archive_attempts WHERE id=?1"));
        TRY(row.bind_all(attempt_id));
        if (!TRY(row.step()))
            return AppError::other("找不到要重试的本地归档");
        project_id = TRY(row.text(0));
        snapshot_json = TRY(row.text(1));
        state = TRY(row.text(2));
    }
    if (state != "failed" && state != "cancelled" && state != "interrupted")
        return AppError::other("只能重试已停止的本地归档");
    auto read = models::read_archive_snapshot_text(snapshot_json);
    if (read.is_error())
        return AppError::other(fmt::format("{}，不能重试", kUnreadableArchiveRecord));
    auto snapshot = read.release_value();
    if (snapshot.id != attempt_id || snapshot.project_id != project_id || models::archive_state_text(snapshot.state) != state)
        return AppError::other("本地归档记录不一致，不能重试");
    if (!snapshot.excludes)
        return AppError::other("旧归档记录没有完整选择，请从项目页重新选择归档");

    auto history = TRY(connection.prepare("SELECT id,snapshot_json FROM archive_attempts WHERE project_id=?1"));
    TRY(history.bind_all(project_id));
    while (TRY(history.step())) {
        const auto id = TRY(history.text(0));
        auto read_other = models::read_archive_snapshot_text(TRY(history.text(1)));
        if (read_other.is_error()) {
            // A damaged attempt costs only itself: it is listed as unreadable and cannot be
            // retried, but it must not keep every other attempt of the project from a retry.
            log()->warn("本地归档记录 {} 无法读取，重试 {} 时跳过它：{}", id, attempt_id, read_other.error().message());
            continue;
        }
        const auto& other = *read_other;
        if (other.id != id || other.project_id != project_id)
            return AppError::other("本地归档历史记录不一致，不能重试");
        if (other.retry_of == attempt_id)
            return AppError::other("这次归档已经建立了重试任务");
    }
    return models::ArchiveRequest{project_id, snapshot.target_dir, *snapshot.excludes};
}

Result<std::vector<models::ArchiveTaskSnapshot>> list_archive_tasks(const ArchiveManager& manager)
{
    auto snapshots = manager.live_snapshots();
    std::set<std::string, std::less<>> live;
    for (const auto& snapshot : snapshots)
        live.insert(snapshot.id);
    auto connection = TRY(manager.db().lock());
    auto rows = TRY(connection->prepare(
        "SELECT id,snapshot_json,project_id FROM archive_attempts ORDER BY created_at DESC,id DESC"));
    while (TRY(rows.step())) {
        // Any column stored as anything but text (a blob written by another tool) is that row's
        // damage alone: it is listed under the id and project it shows, as unreadable.
        const auto stored_id = rows.text(0);
        const auto id = stored_id.has_value() ? *stored_id : rows.display_text(0);
        if (stored_id.has_value() && live.contains(id))
            continue;
        auto text = stored_id.is_error() ? Result<std::string>(stored_id.error()) : rows.text(1);
        auto snapshot = text.is_error() ? Result<models::ArchiveTaskSnapshot>(text.error())
                                        : models::read_archive_snapshot_text(*text);
        if (!snapshot.is_error() && snapshot->id != id)
            snapshot = AppError::other("本地归档记录 ID 不一致");
        if (snapshot.is_error()) {
            snapshots.push_back(unreadable_archive_snapshot(id, rows.display_text(2), snapshot.error()));
            continue;
        }
        snapshots.push_back(snapshot.release_value());
    }
    return snapshots;
}

namespace {

std::string look_at_archive_target(const std::string& path)
{
    const auto normalized = lexically_rebuilt(path);
    const bool mounted = core::device::mount_available_for_path(path);
    struct stat info {};
    if (::lstat(normalized.c_str(), &info) != 0) {
        if (!mounted)
            return "offline";
        return errno == ENOENT ? "missing" : "unavailable";
    }
    if (S_ISLNK(info.st_mode))
        return "symlink";
    if (!S_ISDIR(info.st_mode))
        return "notDirectory";
    if (!mounted)
        return "offline";
    if (core::StableDirectoryGuard::acquire(path, "归档目标", false).is_error())
        return core::device::mount_available_for_path(path) ? "unavailable" : "offline";
    return "available";
}

}  // namespace

std::string inspect_archive_target_state(const std::string& path)
{
    if (path.empty())
        return "unconfigured";
    // The sidebar asks every few seconds; a share that stopped answering must read as
    // unavailable rather than hold a worker of the blocking pool for each question.
    auto state = core::call_with_deadline<std::string>(path, core::kPageReadDeadline,
                                                       [path]() -> Result<std::string> { return look_at_archive_target(path); });
    return state.is_error() ? "unavailable" : *state;
}

std::shared_ptr<ArchiveManager> setup_archive_manager(shell::Application& app, const store::Db& db,
                                                      const tasks::ProjectOperationGate& gate)
{
    // Archive runs work on threads nobody joins.
    auto manager = ArchiveManager::create(app.unjoined_sender(), db, gate);
    std::weak_ptr<ArchiveManager> weak = manager;
    app.close_guard().add_work_source({
        std::string(ArchiveManager::kManagedName),
        [weak] {
            auto held = weak.lock();
            return held && held->has_active();
        },
        [weak] {
            auto held = weak.lock();
            if (!held)
                return;
            held->cancel_all();
            if (!core::wait_while_busy([&] { return held->has_active(); }, kArchiveStopPatience,
                                       core::system_wait_clock()))
                core::log_target("kelvarin_lib::commands::archive")->warn("本地归档在取消后 5 秒内未停止，程序仍将退出");
        },
    });
    app.managed().manage(manager);
    return manager;
}

void register_archive_commands(CommandRegistry& registry)
{
    using core::OrderedJson;
    using Manager = State<ArchiveManager>;
    using UpdateGate = State<tasks::UpdateInstallGate>;

    registry.implement("start_archive", [](Manager manager, UpdateGate gate, State<store::Db>,
                                           models::ArchiveRequest req) -> Result<OrderedJson> {
        return OrderedJson(TRY(start_archive(*gate, *manager, req)));
    });
    registry.implement("retry_archive", [](Manager manager, UpdateGate gate, State<store::Db>,
                                           std::string id) -> Result<OrderedJson> {
        return OrderedJson(TRY(retry_archive(*gate, *manager, id)));
    });
    registry.implement("list_archive_tasks", [](Manager manager) -> Result<OrderedJson> {
        auto list = OrderedJson::array();
        for (const auto& snapshot : TRY(list_archive_tasks(*manager)))
            list.push_back(models::archive_snapshot_to_json(snapshot));
        return list;
    });
    registry.implement("inspect_archive_target", [](std::string path) -> Result<OrderedJson> {
        OrderedJson status;
        status["path"] = path;
        status["state"] = inspect_archive_target_state(path);
        return status;
    });
    registry.implement("cancel_archive", [](Manager manager, std::string id) -> Result<OrderedJson> {
        TRY(manager->cancel(id));
        return OrderedJson(nullptr);
    });
}

}  // namespace kelvarin::commands
