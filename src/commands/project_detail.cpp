/*
 * Completes a project detail after its directory has been walked, against the catalogue as it
 * stands now. The record is read again and compared with the one the walk began from, and a
 * changed identity ends the call with an error. Otherwise the fresh row replaces the detail's
 * project, scanned totals are stored if still applicable, and sessions, cameras and releasable
 * bytes follow from that.
 */
#include "commands/project_detail.hpp"

#include "commands/project_sessions.hpp"
#include "store/project_enrichment.hpp"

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

// A negative count becomes 0, because a plain cast would turn -1 into the largest 64-bit value.
std::uint64_t counted(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

}  // namespace

Result<FinishedProjectDetail> finish_project_detail(store::Connection& connection,
                                                    const store::ProjectRecord& first_record,
                                                    models::ProjectDetail first_detail)
{
    auto fresh = TRY(store::find_project_record(connection, first_record.project.id));
    if (!same_identity(first_record, fresh))
        return AppError::other("项目在读取期间已发生变化，请重新检查");

    // The scan's totals count only for a root that is present, has a nonzero registry version and
    // is not still being created.
    const bool scan_trusted = first_detail.root_exists && first_detail.local_copy_state == "present" &&
                              fresh.ownership_registry_version != 0 && fresh.project.status != "creating";
    const bool totals_unchanged = first_record.project.total_bytes == fresh.project.total_bytes &&
                                  first_record.project.total_files == fresh.project.total_files;
    // Copied out first, because the detail is moved below and its project is then overwritten by
    // the fresh row.
    const auto scanned_files = first_detail.project.total_files;
    const auto scanned_bytes = first_detail.project.total_bytes;

    // If the first record held 100 files and the fresh one holds 120, a trusted scan sets this
    // flag, writes nothing, and the detail shows 120.
    FinishedProjectDetail finished{std::move(first_detail), scan_trusted && !totals_unchanged};
    auto& detail = finished.detail;
    detail.project = fresh.project;
    // A copy that added to the totals during the walk must not be overwritten by the older scan.
    if (scan_trusted && totals_unchanged) {
        TRY(connection.execute("UPDATE projects SET total_files=?2, total_bytes=?3 WHERE id=?1", fresh.project.id,
                               scanned_files, scanned_bytes));
        detail.project.total_files = scanned_files;
        detail.project.total_bytes = scanned_bytes;
    }
    TRY(store::enrich_project(detail.project, connection));
    detail.sessions = TRY(list_sessions(connection, fresh.project.id));
    detail.cameras = camera_summaries(detail.sessions);
    // Uses the totals settled above: the scanned ones when they were stored, otherwise those of
    // the fresh row.
    if (fresh.project.status == "archived" && detail.root_exists)
        detail.releasable_bytes = counted(detail.project.total_bytes);
    return finished;
}

}  // namespace kelvarin::commands
