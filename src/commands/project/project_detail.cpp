#include "commands/project/project_detail.hpp"

#include "commands/project/project_creation_recovery.hpp"
#include "commands/project/project_local_copy_state.hpp"
#include "commands/project/project_path_checks.hpp"
#include "commands/project/project_sessions.hpp"
#include "commands/project/project_tree.hpp"
#include "core/deadline_call.hpp"
#include "core/device/disk_elsewhere.hpp"
#include "core/device/disk_not_connected.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "core/ownership/owned_nesting.hpp"
#include "core/release/owner_release.hpp"
#include "platform/io_error_kind.hpp"
#include "store/owned_paths/owned_path_topology.hpp"
#include "store/owned_paths/recorded_folder.hpp"
#include "store/projects/project_enrichment.hpp"
#include "tasks/project/project_root_access.hpp"

#include <memory>
#include <optional>
#include <sys/statvfs.h>

namespace kelvarin::commands {

namespace {

// The columns a cleanup, restore, trash, archive or completion changes: any difference means
// the walk may describe a directory the project no longer has.
bool same_identity(const store::ProjectRecord& a, const store::ProjectRecord& b)
{
    return a.root_id == b.root_id && a.root_volume_id == b.root_volume_id && a.root_state == b.root_state &&
           a.ownership_registry_version == b.ownership_registry_version &&
           a.project.root_path == b.project.root_path && a.project.status == b.project.status &&
           a.project.created_at == b.project.created_at && a.project.archive_path == b.project.archive_path &&
           a.creation_plan_json == b.creation_plan_json;
}

std::uint64_t counted(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

// A root whose ownership was released on disk, or a record caught in "trashing": a cleanup
// started and did not finish. The root is not opened.
Result<models::ProjectDetail> cleanup_interrupted(store::Connection& connection, models::ProjectDetail detail,
                                                  const store::ProjectRecord& record)
{
    detail.sessions = TRY(list_sessions(connection, record.project.id));
    detail.cameras = camera_summaries(detail.sessions);
    detail.local_copy_state = "cleanupInterrupted";
    detail.releasable_bytes = counted(record.project.total_bytes);
    detail.root_exists = true;
    return detail;
}

// The root's share or disk did not answer in time: the page shows what the catalogue knows, with
// the folder's part marked unavailable.
Result<models::ProjectDetail> unavailable(store::Connection& connection, models::ProjectDetail detail,
                                          const store::ProjectRecord& record)
{
    detail.sessions = TRY(list_sessions(connection, record.project.id));
    detail.cameras = camera_summaries(detail.sessions);
    detail.local_copy_state = "unavailable";
    return detail;
}

// What the page says of the local copy, with the disk it went away with named.
Result<void> tell_local_copy(models::ProjectDetail& detail, const store::ProjectRecord& record, bool root_exists)
{
    detail.local_copy_state = TRY(project_local_copy_state(record, root_exists));
    if (detail.local_copy_state == "diskNotConnected" || detail.local_copy_state == "diskElsewhere")
        detail.root_disk = core::device::away_disk_name(record.project.root_path);
    if (detail.local_copy_state == "diskElsewhere")
        if (auto moved = core::device::disk_elsewhere(record.project.root_path))
            detail.root_disk_mounts =
                models::DiskMounts{core::lossy_utf8(moved->then.native()), core::lossy_utf8(moved->now.native())};
    return {};
}

// The walk of an owned root, which must be this project's, be nested in nothing owned and hold
// nothing owned, and still be the same directory after the walk.
Result<models::ProjectDetail> scanned(store::Connection& connection, models::ProjectDetail detail,
                                      const store::ProjectRecord& record, const tasks::ProjectStorage& storage,
                                      std::vector<store::CountedFile>* walked_files)
{
    const auto& root_path = record.project.root_path;
    auto normalized = TRY(core::normalize_owned_path(root_path, "项目根目录"));
    TRY(store::ensure_normalized_owned_path_topology(connection, record.project.id, store::OwnedPathScope::ProjectRoot,
                                                     normalized.string(), store::TopologyUse::ForInspection));
    TRY(core::ensure_no_owned_ancestor(root_path, "项目目录"));
    auto root = TRY(tasks::load_project_root_for_inspection(connection, record.project.id, storage));
    // The walk is bounded too: a share that stops answering between the first look and the walk
    // (the kernel still answers the look from what it holds) would otherwise hold every read of
    // this page. A walk past its deadline marks the share stuck, so the next read answers at once.
    // The same walk refuses a folder inside that something else the program owns; a root that is
    // no longer a real directory is refused before it is walked.
    auto walk = std::make_shared<std::optional<Result<ProjectTreeScan>>>();
    const bool walked = core::run_walk_with_deadline(root_path, core::kPageReadDeadline, [walk, root = root_path] {
        auto real = core::require_existing_real_directory(root, "项目目录");
        if (real.is_error())
            walk->emplace(real.error());
        else
            walk->emplace(scan_project(root));
    });
    if (!walked)
        return unavailable(connection, std::move(detail), record);
    auto scan = TRY(std::move(**walk));
    TRY(root.revalidate_for_inspection(root_path));

    detail.project.total_files = static_cast<std::int64_t>(scan.file_count);
    detail.project.total_bytes = static_cast<std::int64_t>(scan.total_bytes);
    detail.directory_tree = std::move(scan.directory_tree);
    detail.sessions = TRY(list_sessions(connection, record.project.id));
    detail.cameras = camera_summaries(detail.sessions);
    detail.releasable_bytes = record.project.status == "archived" ? scan.total_bytes : 0;
    detail.local_copy_state = "present";
    if (walked_files)
        *walked_files = std::move(scan.files);
    return detail;
}

}  // namespace

Result<models::ProjectDetail> get_project_detail_in_connection(store::Connection& connection,
                                                               std::string_view project_id,
                                                               const tasks::ProjectStorage& storage,
                                                               std::vector<store::CountedFile>* walked_files)
{
    auto record = TRY(store::find_project_record(connection, project_id));
    // A root recorded as the file system's root or a relative path names no folder of the
    // project's: looking there would walk, count and record what is not the project.
    TRY(store::ensure_recorded_folder("项目根目录", record.project.name, record.project.root_path));
    models::ProjectDetail detail;
    detail.project = record.project;
    TRY(store::enrich_project(detail.project, connection));
    // The first look at the root, bounded: while that look is stuck on a share that stopped
    // answering, every later read of a project on the share gets the same answer at once. The page
    // then shows what the catalogue knows, with the folder's part marked unavailable.
    // The file system is asked first a question no cache answers (statfs), so a share that stopped
    // answering a moment ago is found here even while the kernel still holds the root's attributes.
    auto looked = core::call_with_deadline<bool>(
        record.project.root_path, core::kPageReadDeadline, [root = record.project.root_path] {
            struct statvfs info {};
            (void)::statvfs(root.c_str(), &info);
            return safe_project_directory_exists(root, "项目根目录");
        });
    if (looked.is_error() && platform::io_kind(looked.error()) == platform::IoKind::TimedOut)
        return unavailable(connection, std::move(detail), record);
    const bool root_exists = TRY(std::move(looked));
    detail.root_exists = root_exists;

    if (record.ownership_registry_version == 0 || record.project.status == "creating") {
        detail.sessions = TRY(list_sessions(connection, record.project.id));
        detail.cameras = camera_summaries(detail.sessions);
        detail.creation_recovery_path = TRY(pending_creation_recovery_path(record, storage));
        TRY(tell_local_copy(detail, record, root_exists));
        if (record.project.status == "archived" && root_exists)
            detail.releasable_bytes = counted(record.project.total_bytes);
        return detail;
    }
    if (!root_exists) {
        detail.sessions = TRY(list_sessions(connection, record.project.id));
        detail.cameras = camera_summaries(detail.sessions);
        TRY(tell_local_copy(detail, record, false));
        return detail;
    }
    if (record.root_state == "trashing")
        return cleanup_interrupted(connection, std::move(detail), record);
    if (record.root_state == "owned" &&
        TRY(core::has_matching_released_project_root(record.project.root_path, record.project.id, record.root_id)))
        return cleanup_interrupted(connection, std::move(detail), record);
    return scanned(connection, std::move(detail), record, storage, walked_files);
}

Result<FinishedProjectDetail> finish_project_detail(store::Connection& connection,
                                                    const store::ProjectRecord& first_record,
                                                    models::ProjectDetail first_detail,
                                                    std::vector<store::CountedFile> walked_files)
{
    auto fresh = TRY(store::find_project_record(connection, first_record.project.id));
    if (!same_identity(first_record, fresh))
        return AppError::other("项目在读取期间已发生变化，请重新检查");

    const bool scan_trusted = first_detail.root_exists && first_detail.local_copy_state == "present" &&
                              fresh.ownership_registry_version != 0 && fresh.project.status != "creating";
    const bool totals_unchanged = first_record.project.total_bytes == fresh.project.total_bytes &&
                                  first_record.project.total_files == fresh.project.total_files;
    const auto scanned_files = first_detail.project.total_files;
    const auto scanned_bytes = first_detail.project.total_bytes;

    FinishedProjectDetail finished{std::move(first_detail), scan_trusted && !totals_unchanged};
    auto& detail = finished.detail;
    detail.project = fresh.project;
    // A row recording a damaged archive folder is kept exactly as it was found: the walk's totals
    // are shown, not stored.
    const bool row_sound =
        !fresh.project.archive_path || store::names_a_program_folder(*fresh.project.archive_path);
    // A copy that added to the totals during the walk must not be overwritten by the older scan.
    if (scan_trusted && totals_unchanged) {
        if (row_sound) {
            auto tx = TRY(connection.begin_immediate());
            // Totals and rows the walk found as recorded are left as they are: a recount of a
            // folder that did not change writes nothing.
            TRY(connection.execute("UPDATE projects SET total_files=?2, total_bytes=?3 WHERE id=?1 AND "
                                   "(total_files IS NOT ?2 OR total_bytes IS NOT ?3)",
                                   fresh.project.id, scanned_files, scanned_bytes));
            TRY(store::replace_with_counted_files(connection, fresh.project.id, std::move(walked_files)));
            TRY(tx.commit());
        }
        detail.project.total_files = scanned_files;
        detail.project.total_bytes = scanned_bytes;
    }
    TRY(store::enrich_project(detail.project, connection));
    detail.sessions = TRY(list_sessions(connection, fresh.project.id));
    detail.cameras = camera_summaries(detail.sessions);
    if (fresh.project.status == "archived" && detail.root_exists)
        detail.releasable_bytes = counted(detail.project.total_bytes);
    return finished;
}

Result<models::ProjectDetail> read_project_detail(const store::Db& db, std::string_view project_id,
                                                  const tasks::ProjectStorage& storage)
{
    store::ProjectRecord first_record;
    models::ProjectDetail first_detail;
    std::vector<store::CountedFile> walked_files;
    {
        auto reader = TRY(store::open_read_connection(db));
        first_record = TRY(store::find_project_record(reader, project_id));
        first_detail = TRY(get_project_detail_in_connection(reader, project_id, storage, &walked_files));
    }
    auto connection = TRY(db.lock());
    auto finished =
        TRY(finish_project_detail(*connection, first_record, std::move(first_detail), std::move(walked_files)));
    return std::move(finished.detail);
}

}  // namespace kelvarin::commands
