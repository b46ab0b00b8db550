#pragma once
// A card copy's side of the proofs that a copy is wrong (core/disproved). Every run of a card (a new
// start, a retry, a resume, whatever the user pressed) reads the proofs of that card at its
// destinations before it copies; the set-asides it makes are noted in the catalogue as they are
// made; what its verification proves wrong (a clip read back different, or the card giving two
// different reads of a clip) is kept the moment it is found; and its result, reports and record say
// what became of each proof, which it forgets once settled.

#include "core/disproved/disproved_copy.hpp"
#include "core/disproved/disproved_verdicts.hpp"
#include "core/disproved/proof_place.hpp"
#include "core/pipeline/copy_outcome.hpp"
#include "core/verify/destination_verification.hpp"
#include "store/catalogue/db.hpp"
#include "store/disproved_copies/disproved_copies.hpp"
#include "tasks/card_copy/copy_job.hpp"
#include "tasks/types.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::tasks {

// A proof of the job's card at one of the job's destinations whose clip this run does not copy (a
// selection of other shoot days, say): the run cannot meet it, and the copy standing there under
// the clip's name is no copy of the card's clip.
struct UnmetProof {
    std::size_t destination = 0;
    std::string rel_path;      // the copy proven wrong, beneath the destination
    std::string source_path;   // the clip on the card

    bool operator==(const UnmetProof&) const = default;
};

// The failure a run names for an unmet proof whose copy still stands: kept as it is, and the way on
// is a run that copies the clip.
std::string unmet_proof_reason(const UnmetProof& proof);

// Whether a stopped run's failures name `proof` as unmet: the run did not plan the clip, and its
// retry, which plans the same clips again, leaves the copy as it is.
bool left_unmet_by(const std::vector<FailedFile>& failures, const UnmetProof& proof);

// The job's destinations as proofs name them: by the disk each lies on (as the job's storage
// check found it) and its path there, and by its path's text.
std::vector<core::disproved::ProofRoot> card_proof_roots(const CopyJob& job);

// A proof an earlier build kept with its root's path alone, at none of the job's destinations by
// that path: the root may be one of them on a disk mounted at another folder now.
struct UnplacedProof {
    std::string root;
    std::string rel_path;
    // A record that does not read and whose disk neither it nor the catalogue tells, in this project
    // (by name): refused as a damaged one where its root is not there now.
    std::optional<std::string> damaged_in_project{};
};

struct CardProofs {
    std::vector<core::disproved::DisprovedCopy> met;   // each with the planned file it was a copy of
    std::vector<UnmetProof> unmet;
    std::vector<UnplacedProof> unplaced;
};

// The proofs of the card `card_id` in the project `project_id`, and the damaged records in `roots`
// (its destinations as proofs name them) that could be its own (`store::disproved_copies_for`).
Result<store::ProofRows> card_proofs_at(store::Connection& connection, std::string_view card_id,
                                        std::string_view project_id,
                                        const std::vector<core::disproved::ProofRoot>& roots);

// The refusal, naming the project (`project_name`) and the file, over a damaged record among `rows`
// that could lie at one of `roots`: its root does not read, or it lies there. One whose root reads
// but whose disk cannot be told is added to `unplaced` (when given), to be looked for on the disks.
Result<void> refuse_damaged_card_proof_rows(const store::ProofRows& rows,
                                            const std::vector<core::disproved::ProofRoot>& roots,
                                            std::string_view project_name, std::vector<UnplacedProof>* unplaced);

// The proofs of the job's card in its project at the job's destinations, wherever each disk is
// mounted now. A proof of a file this run does not plan stays for a run that does; one that lies
// elsewhere (on another disk, or another folder of it) is not this run's. A proof that does not read
// refuses the run where it could lie at one of its destinations, naming the project and the file.
Result<CardProofs> card_proofs_for(store::Connection& connection, const CopyJob& job);

// The unmet proofs whose copy still stands under its name. A look the storage does not answer
// within its deadline counts as standing: the run must not be told complete over it.
std::vector<UnmetProof> still_standing(const CopyJob& job, std::vector<UnmetProof> unmet);

// The run is refused over an unplaced proof whose root is not there now: it cannot tell whether it
// would write there. One whose root stands lies elsewhere.
Result<void> refuse_unplaced_proofs(const std::vector<UnplacedProof>& unplaced);

// A copy of the job's card into its project is refused, before anything is claimed, while a proof of
// that card in that project does not read where it could lie at one of the copy's destinations (its
// root recorded as "/", a relative path or an empty text, a path below it, a digest or a finding that
// does not read, a value of another type): the run could not meet it there. Every other project's
// copy of the card goes on.
Result<void> refuse_damaged_card_proofs(store::Connection& connection, const CopyJob& job);

// Notes the run's set-asides in the catalogue, each as it is made, with the job's id: a kill before
// the run's end leaves them for the next start to name in that end.
core::disproved::DisprovedJournal card_proof_journal(store::Db db, const CopyJob& job);

// Keeps what the run's verification proved wrong, in one transaction: each clip read back different
// from the card at a destination, and each clip the card gave two different reads of, at every
// destination its copy landed.
Result<void> record_card_findings(store::Connection& connection, const CopyJob& job,
                                  const core::pipeline::CopyOutcome& outcome,
                                  const std::vector<core::verify::VerifyReport>& reports);

struct NamedProofs {
    std::vector<FailedFile> kept;                  // the failures of files kept, for the reports
    std::vector<store::DisprovedPlace> settled;    // the proofs the run settled, to forget with its end
};

// Names in `result` what each verdict comes to: a file set aside among the files set aside; a file
// kept as a failure naming both files and the way on (the copy is then not told verified), and in
// its destination's verification line beside what was verified there; so is each copy of an unmet
// proof still standing (`unmet`), with the way on to copy its clip. A proof
// is settled when nothing of its copy stands any more, or when the run proved the source's bytes
// under the place's name: found there equal to the card, or written and verified (`reports`, none
// when the run ended before its verification).
NamedProofs name_card_verdicts(const CopyJob& job, const std::vector<core::disproved::DisprovedVerdict>& verdicts,
                               const std::vector<UnmetProof>& unmet,
                               const std::vector<core::verify::VerifyReport>& reports, TaskResult& result);

// The paths of the files `kept` under their own names at destination `destination`.
std::vector<std::string> kept_at(const std::vector<FailedFile>& kept, std::size_t destination);

}  // namespace kelvarin::tasks
