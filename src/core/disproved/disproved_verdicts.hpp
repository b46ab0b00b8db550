#pragma once
// What a copy run's meeting with its proofs (set_aside.hpp) comes to once the run has copied: for
// each proof, the file set aside, the file kept under the place's name (a failure naming both
// files and the way on), and whether the proof is settled. Every road reads the same verdicts, so
// that no road calls a file copied or verified while its own name holds bytes a proof names, or
// other bytes than the source's beside an equal copy under another name.

#include "core/disproved/disproved_copy.hpp"
#include "core/pipeline/copy_outcome.hpp"
#include "core/pipeline/planned_files.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core::disproved {

// How a road's sentences name the source's bytes: a card's clip, or a file of a folder or project.
enum class SourceWords { Card, Folder };

struct DisprovedVerdict {
    DisprovedCopy copy;
    // The copy proven wrong stands there now (below the root): named among the files set aside.
    std::optional<std::string> set_aside_as;
    // A failure's reason: a file the run did not prove stays under the place's name (or what took
    // the set-aside name is unproven); it names both files and the way on. The road's verdict is
    // then neither "copied and verified" nor an archive's commit, and a card is not ejected.
    std::optional<std::string> kept;
    // The run left the source's bytes under the place's name (written there, or found there equal
    // to the source): the proof is settled once the road's verification proves them there.
    bool holds_source = false;
    // Of those, found there and compared equal with the source by the run (nothing written): proven.
    bool compared_equal = false;
    // Nothing of the proven copy stands any more: the proof is settled whatever comes.
    bool gone = false;
};

// The verdict of every proof `outcome` met, in its order. `files` is the plan's list.
std::vector<DisprovedVerdict> judge_disproved(const pipeline::CopyOutcome& outcome, const pipeline::PlannedFiles& files,
                                              SourceWords words);

// The note a set-aside copy carries where the result is read: `rewritten` once the place's own
// name holds the source's bytes again, verified.
std::string set_aside_text(std::string_view rel_path, std::string_view set_aside_as, bool rewritten, SourceWords words);
// The note a set-aside copy carries in the end of a run that stopped before the place's own name
// held the source's bytes again, verified (killed, say): it says so, and that the next run there
// copies them again.
std::string set_aside_awaiting_text(std::string_view rel_path, std::string_view set_aside_as, SourceWords words);

}  // namespace kelvarin::core::disproved
