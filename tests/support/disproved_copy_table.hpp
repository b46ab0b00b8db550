#pragma once
// The table every road that writes files is tested over for a copy its own verification proved
// wrong: where the mismatch is (the work copy, the backup, both, or the source itself read twice),
// what comes next before the road's next run (nothing more, the damaged file changed again, that
// run killed at a test point and resumed, killed right after it set the copy aside and resumed once
// a fresh start has told what it did, the file's folder refusing changes, that run cancelled right
// after it set the copy aside), and the ends a run may have. Either it ends done with the source's
// bytes under every own name and each copy proven wrong set aside and named where the user reads
// the result, or it fails naming the file kept under the proven name and the source's copy beside
// it, with no "verified" verdict, no eject and no committed archive. Stopped as a whole after its
// set-aside (cancelled, or killed and the program started again), it still names the file set aside.
// Each road's suite makes the cases happen and reads its end into a `RoadEnd`.

#include "support/refusing_folder.hpp"

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvarin::testing {

enum class MismatchAt { Work, Backup, Both, Source };
enum class ThenWhat {
    Nothing,
    ChangedAgain,
    KilledAndResumed,
    KilledAfterSetAside,
    FolderRefusesChanges,
    CancelledAfterSetAside
};

// "work", "backup", "both", "source" / "nothingMore", "changedAgain", "killedAndResumed",
// "killedAfterSetAside", "folderRefusesChanges", "cancelledAfterSetAside": for a case's name.
std::string_view mismatch_at_name(MismatchAt at);
std::string_view then_what_name(ThenWhat then);

// Whether a run of the case can end done: a copy proven wrong by its read-back is set aside unless
// it changed again or its folder takes no change; of two reads of the source neither is known right.
bool ends_done(MismatchAt at, ThenWhat then);

// What `then` does to the copy proven wrong at `own_name` itself before the road's next run: changes
// one of its bytes again (`kept` then holds what it holds), or makes its folder refuse changes (that
// folder is answered: a test skips where it is not `ready()`). Null for every other case.
std::unique_ptr<RefusingFolder> before_next_run(ThenWhat then, const std::filesystem::path& own_name, std::string& kept);

// A place a proof names, as the test made it.
struct ProvenPlace {
    std::filesystem::path own_name;   // the file under its own name
    std::string source_bytes;         // the source's bytes as the next run reads them
    std::string kept_bytes;           // what stands under the own name when that run starts
};

// What a road told of its run's end, wherever the user reads it.
struct RoadEnd {
    std::string state;      // as the road's list shows it: "done", "failed", "verified"…
    bool verified = false;  // a verdict said everything was copied and verified
    bool released = false;  // the card was ejected, the archive committed
    std::vector<std::pair<std::string, std::string>> texts;   // (where, what it says): result, reports, stored end
};

// `own_name` with the tag a set-aside copy takes: "<stem>_verify-failed-1[.<ext>]".
std::filesystem::path set_aside_name(const std::filesystem::path& own_name);

// Done: every own name holds the source's bytes, and each copy proven wrong stands set aside under
// its tagged name, holding what it held, named in every text.
void expect_set_aside(const RoadEnd& end, const std::vector<ProvenPlace>& places);
// Failed, not verified, not released: every own name still holds what it held, nothing was set
// aside, and every text names the file kept and the source's copy beside it where one was made.
void expect_kept(const RoadEnd& end, const std::vector<ProvenPlace>& places);
// Cancelled once each copy proven wrong was set aside: not verified, not released, every own name
// holds nothing or the source's bytes, and each copy proven wrong stands set aside under its tagged
// name, holding what it held, named in every text.
void expect_cancelled_after_set_aside(const RoadEnd& end, const std::vector<ProvenPlace>& places);
// Killed right after it set each copy proven wrong aside, and read after a fresh start: interrupted,
// not verified, not released; nothing stands under any own name yet, each copy proven wrong stands
// set aside under its tagged name, holding what it held, and every text names it, says that the own
// name does not yet hold the source's bytes, verified, and that the next run there copies them again.
void expect_interrupted_after_set_aside(const RoadEnd& end, const std::vector<ProvenPlace>& places);

// A proof's row damaged outside the program, as an SQL assignment to its columns: its path in each
// way it may not read (empty, the root, out of the root, not UTF-8, another type), its set-aside name,
// a digest, its finding, its root and its project in another type, its project and its source as
// text that names none, its disk as the root or another type, and its path on the disk other than
// the catalogue records for its root. `names_source`: its path does not read, so the row names the
// copy by its source's file. A road's suite edits the row with the program stopped and runs its next
// run over each.
struct ProofRowDamage {
    std::string_view what;
    std::string_view set;
    bool names_source = false;
};
std::span<const ProofRowDamage> proof_row_damages();

}  // namespace kelvarin::testing
