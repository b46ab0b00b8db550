#pragma once
// A local archive's side of the proofs that a copy is wrong (core/disproved). An archive mirrors its
// project: a file of the archive that holds other bytes than the project's under the project's path
// would be what a restore or a relink takes. So every archive into a folder (a retry, or a new
// archive of the project into the same folder) reads the proofs of the project's files there before
// it copies; the copy run sets the program's own wrong copies aside and writes the project's bytes
// under their names; what its full verification proves wrong is kept the moment it is found; and
// the archive commits only while no file it cannot prove its own stands under a project file's name.

#include "core/disproved/disproved_copy.hpp"
#include "core/disproved/disproved_verdicts.hpp"
#include "core/disproved/proof_place.hpp"
#include "core/pipeline/copy_outcome.hpp"
#include "core/pipeline/planned_files.hpp"
#include "core/verify/destination_verification.hpp"
#include "store/catalogue/db.hpp"
#include "store/disproved_copies/disproved_copies.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::tasks::archive {

// The archive folder as the proofs name it.
std::string archive_proof_root(const std::filesystem::path& archive_dir);

struct ArchiveProofs {
    core::disproved::ProofRoot root;                   // the archive folder, as its proofs name it
    std::vector<core::disproved::DisprovedCopy> met;   // each with its planned file
    // The proofs of files the project no longer holds: no run meets them, yet what stands there lies
    // under a path of the project's that a restore takes.
    std::vector<store::DisprovedPlace> unmet;
};

// The proofs of project `project_id`'s files in the archive folder `root` (wherever its disk is
// mounted now), each met with its planned file in `files`, or unmet where the project no longer
// plans the file. A proof there that does not read refuses the archive, naming the project
// (`project_name`) and the file.
Result<ArchiveProofs> archive_proofs_for(store::Connection& connection, const std::string& project_id,
                                         std::string_view project_name, const core::disproved::ProofRoot& root,
                                         const core::pipeline::PlannedFiles& files);

// Notes the attempt's set-asides in the catalogue, each as it is made, with the attempt's id: a kill
// before the attempt's end leaves them for the next start to name in that end.
core::disproved::DisprovedJournal archive_proof_journal(store::Db db, const std::string& attempt_id,
                                                        const std::filesystem::path& archive_dir);

// Keeps each file the archive's full verification read back different from the project's.
Result<void> record_archive_findings(store::Connection& connection, const std::string& attempt_id,
                                     const std::string& project_id, const core::disproved::ProofRoot& root,
                                     const core::pipeline::CopyOutcome& outcome,
                                     const core::pipeline::PlannedFiles& files,
                                     const core::verify::VerifyReport& report);

// What the run's meeting with its proofs comes to.
struct ArchiveProofVerdicts {
    // A file kept under a project file's name, with a failure naming both files and the way on: the
    // archive must not commit.
    std::optional<std::string> refusal;
    // The files set aside, each as a sentence of the archive's end ("；" before each).
    std::string notes;
    // The proofs the archive settles, forgotten with its commit.
    std::vector<store::DisprovedPlace> settled;
};

// What the unmet proofs come to: a copy still standing under its path keeps the archive from
// committing (a refusal naming it and the way on; a look the storage does not answer counts as
// standing); one gone is settled.
ArchiveProofVerdicts judge_unmet_archive_proofs(const std::filesystem::path& archive_dir,
                                                const std::vector<store::DisprovedPlace>& unmet);

// `verified`: the archive's full verification found every file it read back as the project's.
ArchiveProofVerdicts judge_archive_proofs(const core::pipeline::CopyOutcome& outcome,
                                          const core::pipeline::PlannedFiles& files,
                                          const std::filesystem::path& archive_dir, bool verified);

}  // namespace kelvarin::tasks::archive
