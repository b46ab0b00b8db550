#pragma once
// The four figures of a project card that are not stored with the project: how many card
// copies finished, which camera slots they used, whether everything is verified, and whether a
// copy reached two destinations. Read from the summaries the catalogue keeps of the card-copy
// sessions (store/catalogue/session_summaries.hpp) and from the imported asset files each time a
// project is shown.

#include "models/project.hpp"
#include "result.hpp"
#include "store/catalogue/session_summaries.hpp"
#include "store/catalogue/sqlite.hpp"

#include <optional>
#include <utility>

namespace kelvarin::store {

// Fills `ingest_sessions`, `camera_slots`, `verified` and `dual_backed` of projects from the
// catalogue; the other fields stay. Only sessions with status "done" count. Imported assets
// exist only inside the project, so any of them takes the dual-backup mark away, and all of
// them must be verified for the project to be. A finished copy whose row does not read counts as
// a copy that is not verified. Fails with the first catalogue error of a statement.
// Its statements are compiled once for all the projects of a listing.
class ProjectEnrichment {
public:
    static Result<ProjectEnrichment> prepare(Connection& connection);
    Result<void> enrich(models::Project& project);

private:
    ProjectEnrichment(SessionSummaryReader sessions, std::optional<Statement> assets)
        : sessions_(std::move(sessions)), assets_(std::move(assets)) {}
    SessionSummaryReader sessions_;
    std::optional<Statement> assets_;   // none before the transfer service made its table
};

// One project's figures, as `ProjectEnrichment` gives them.
Result<void> enrich_project(models::Project& project, Connection& connection);

}  // namespace kelvarin::store
