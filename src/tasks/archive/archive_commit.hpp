#pragma once
// The commit of a local archive whose files are copied, verified and listed in its MHL: the
// archived project record is written into the archive and into the project root, the archive is
// flushed, and one catalogue transaction stores the project as archived, the archive target's
// registry row as completed, the attempt as done and its notification. A commit that fails puts
// the unchanged record back into both directories where it may already have been replaced.

#include "core/archive/archive_guards.hpp"
#include "models/archive_task.hpp"
#include "models/project.hpp"
#include "result.hpp"
#include "store/disproved_copies/disproved_copies.hpp"

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvarin::tasks::archive {

class ArchiveManager;
struct ArchiveCell;

struct CommitInputs {
    const ArchiveManager& manager;
    ArchiveCell& cell;
    const core::archive::ArchiveGuards& guards;
    const std::filesystem::path& folder;
    const std::filesystem::path& archive_dir;
    // The end's message, which names the files set aside, and the proofs the commit settles.
    const std::string& message;
    const std::vector<store::DisprovedPlace>& settled_proofs;
};

// Nothing was cancelled, both directories still carry their markers and the storage holds.
Result<void> revalidate_archive_commit(const core::archive::ArchiveGuards& guards, const std::filesystem::path& folder,
                                       const std::filesystem::path& archive_dir, const std::atomic<bool>& cancel);

// The whole commit; on failure the unchanged project has been written back where needed and the
// error to report is answered.
Result<void> commit_archive(const CommitInputs& inputs, const models::Project& project,
                            const models::ArchiveResult& result, const std::vector<std::string>& excludes);

}  // namespace kelvarin::tasks::archive
