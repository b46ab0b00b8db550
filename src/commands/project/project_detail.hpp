#pragma once
// The project page's detail read. The slow part (the walk of the project root) runs on a
// private read-only connection without the catalogue lock; the short second step, under the
// `Db` lock, makes that safe: it refuses the result when the project changed meanwhile, and it
// stores the scanned totals only when no copy or transfer changed the stored ones in between.

#include "models/project_detail.hpp"
#include "result.hpp"
#include "store/catalogue/db.hpp"
#include "store/card_sessions/project_published_files.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/projects/project_record.hpp"
#include "tasks/project/project_storage.hpp"

#include <string_view>
#include <vector>

namespace kelvarin::commands {

struct FinishedProjectDetail {
    models::ProjectDetail detail;
    // The scan was trusted but not stored because the stored totals changed during the walk; a
    // caller that needs the totals stored reads again.
    bool stored_totals_changed = false;
};

// The first step, on a read-only connection and without any lock of the program: the record,
// the check of the root and, for an owned root, its walk. Writes nothing.
Result<models::ProjectDetail> get_project_detail_in_connection(store::Connection& connection,
                                                               std::string_view project_id,
                                                               const tasks::ProjectStorage& storage = {});

// The second step, on the `Db` connection held locked by the caller: `first_record` is the
// record read before the walk and `first_detail` what the walk produced (its project's totals
// are the scanned counts when the root was walked) and `walked_files` the files it counted, which
// become the project's counted files when its totals are stored.
Result<FinishedProjectDetail> finish_project_detail(store::Connection& connection,
                                                    const store::ProjectRecord& first_record,
                                                    models::ProjectDetail first_detail,
                                                    std::vector<store::CountedFile> walked_files);

// One whole read: the first step on a private read-only connection, the second under the `Db`
// lock. Runs on the blocking pool, shared by every request for the project (ProjectDetailReads).
Result<models::ProjectDetail> read_project_detail(const store::Db& db, std::string_view project_id,
                                                  const tasks::ProjectStorage& storage = {});

}  // namespace kelvarin::commands
