/*
 * Derives a project's card figures in two steps: session summaries give a first answer, then
 * imported assets, if there are any, override the verified and dual-backup marks. `prepare`
 * compiles the statements once and `enrich` reuses them for each project.
 */
#include "store/projects/project_enrichment.hpp"

namespace kelvarin::store {

Result<ProjectEnrichment> ProjectEnrichment::prepare(Connection& connection)
{
    auto sessions = TRY(SessionSummaryReader::prepare(connection));
    // The asset table belongs to the transfer service and exists only once that has started.
    auto table = TRY(connection.prepare(
        "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='project_asset_files')"));
    TRY(table.step());
    std::optional<Statement> assets;
    // SUM over no rows is NULL, so COALESCE makes a project without assets read as 0, 0.
    if (TRY(table.int64(0)) != 0)
        assets = TRY(connection.prepare("SELECT COUNT(*), COALESCE(SUM(CASE WHEN verified=0 THEN 1 ELSE 0 END),0) "
                                        "FROM project_asset_files WHERE project_id=?1"));
    return ProjectEnrichment(std::move(sessions), std::move(assets));
}

Result<void> ProjectEnrichment::enrich(models::Project& project)
{
    auto sessions = TRY(sessions_.read(project.id));
    const std::uint64_t count = sessions.finished;
    const bool all_verified = sessions.unverified == 0;
    project.ingest_sessions = count;
    project.camera_slots = std::move(sessions.camera_slots);
    project.verified = count > 0 && all_verified;
    project.dual_backed = sessions.dual > 0;
    if (!assets_)
        return {};

    // SQLite refuses to bind a statement that was stepped and not reset.
    assets_->reset();
    TRY(assets_->bind(1, project.id));
    TRY(assets_->step());
    auto asset_count = TRY(assets_->int64(0));
    auto unverified_assets = TRY(assets_->int64(1));
    if (asset_count > 0) {
        // Assets alone can verify a project: 0 copies and 3 verified assets give true, where the
        // session step gave false.
        project.verified = (count == 0 || all_verified) && unverified_assets == 0;
        project.dual_backed = false;
    }
    return {};
}

Result<void> enrich_project(models::Project& project, Connection& connection)
{
    auto enrichment = TRY(ProjectEnrichment::prepare(connection));
    return enrichment.enrich(project);
}

}  // namespace kelvarin::store
