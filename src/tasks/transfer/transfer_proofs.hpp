#pragma once
// A file copy's and an asset import's side of the proofs that a copy is wrong (core/disproved).
// Each run reads the proofs at its roots once, before it copies; a file with a proof at a root goes
// through the copy run there even where an earlier attempt completed it, so that the run meets the
// proof (sets the program's own wrong copy aside, or keeps a file it cannot prove its own) before it
// writes the file again. What the run's verification proves wrong is kept the moment it is found.
// Each destination's message names the files set aside there; a file kept fails there naming both
// files and the way on; and a proof settled by the run is forgotten only once the run's end, which
// names what became of it, is stored.

#include "core/disproved/disproved_copy.hpp"
#include "core/disproved/disproved_verdicts.hpp"
#include "core/disproved/proof_place.hpp"
#include "core/verify/destination_verification.hpp"
#include "store/catalogue/db.hpp"
#include "store/disproved_copies/disproved_copies.hpp"
#include "store/transfer/transfer_record.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvarin::tasks::transfer {

// One planned file's copy at one root, as the proofs name them: the source folder its batch reads
// from and the file's path below it, and the file's path below the root.
struct ProofPlace {
    std::size_t root = 0;
    std::string source_folder;
    std::string source_below;
    std::string rel_path;
};

class TransferProofs {
public:
    // The proofs at `record`'s roots, wherever each root's disk is mounted now (its disk is looked up
    // under the storage deadline, with the catalogue let go). A proof there that does not read
    // refuses the run where it could name a file the run writes, naming the file and the way on.
    static Result<TransferProofs> read(const store::Db& db, const store::transfer::Record& record);

    // The proof of the copy of the source file `source` (its whole path) at root `root` in the folder
    // where this run writes it (`rel_path`, its planned place), if any. A proof of the same source
    // in another folder there (an earlier transfer's, where a new one writes a folder of its own
    // beside it) is not this run's: it stays for a run that writes there.
    const store::DisprovedCopyRow* at(std::size_t root, std::string_view source, std::string_view rel_path) const;

    // Notes, for a copy run whose destinations are the record's roots `needed` (in that order), each
    // set-aside as it is made.
    core::disproved::DisprovedJournal journal(const std::vector<std::size_t>& needed) const;

    // Keeps what the verification of one file proved wrong at `place`: `report` its read-back there
    // (each "内容不符" issue), `source_report` the source read again (a differing read makes a proof
    // that the copy here holds the first of two reads).
    Result<void> record_findings(const ProofPlace& place, const core::verify::VerifyReport& report,
                                 const std::optional<core::verify::VerifyReport>& source_report);

    // What a batch's copy run met, its destinations being the record's roots `needed` (in that
    // order): each file set aside is named in its root's message from now on, whatever ends the run
    // before the file's verification (a cancel, a failure of the whole run).
    void met(const std::vector<std::size_t>& needed, const std::vector<core::disproved::DisprovedVerdict>& verdicts);
    // What the run's meeting with a proof came to at `root`, once the file's verification there is
    // over (`verified`: it found nothing at the place): the file set aside is named as the place's
    // own name now holds it, and a settled proof is forgotten with the run's end.
    void settle(std::size_t root, const core::disproved::DisprovedVerdict& verdict, bool verified);

    // Names in each destination's message, after what it says, the files set aside there: however
    // the run ended, since a set-aside once made stays.
    void name_set_aside(store::transfer::Record& record) const;
    // Forgets the proofs the run settled: after the run's end, which names them, is stored.
    Result<void> forget_settled() const;

private:
    TransferProofs(store::Db db, const store::transfer::Record& record);
    void name(std::size_t root, const core::disproved::DisprovedVerdict& verdict, bool rewritten);

    store::Db db_;
    std::vector<core::disproved::ProofRoot> roots_;   // the record's roots, as the proofs name them
    std::string found_by_;
    std::optional<std::string> project_id_;
    std::vector<std::vector<store::DisprovedCopyRow>> rows_;   // by root
    // By root: each file set aside, by its place, and the sentence naming it.
    std::vector<std::vector<std::pair<std::string, std::string>>> notes_;
    std::vector<store::DisprovedPlace> settled_;
};

}  // namespace kelvarin::tasks::transfer
