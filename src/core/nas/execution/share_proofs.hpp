#pragma once
// What a NAS run keeps of the copies in its archive root that its own full re-hash proved wrong
// (core/disproved), as its execution uses it. A run writes each file in place under its own name,
// so a copy proven wrong there would otherwise stop every resume of the attempt: the next run
// meets the proof before it writes that file (set_aside_on_share.hpp). The run that holds the
// catalogue implements it; the execution only calls it, and a failure to keep anything is told.

#include "core/disproved/disproved_copy.hpp"
#include "result.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace kelvarin::core::nas {

// What a run's failure says after its finding once the proof is kept: the next run sets the copy
// aside before it writes the file again.
inline constexpr std::string_view kSetAsideOnResumeText = "继续归档会先把它另存到一旁，再重新复制并校验";
// What it says instead when the proof could not be kept, before the reason.
inline constexpr std::string_view kProofNotKeptText = "校验不符的记录没有保存：";

class ShareProofs {
public:
    virtual ~ShareProofs() = default;

    // The proofs at the archive root, each naming its planned file by its index in the plan.
    virtual const std::vector<disproved::DisprovedCopy>& held() const = 0;
    // Keeps that the full re-hash of the planned file `relative_path` under its own name read
    // `found` (the xxHash64 of every byte), not the plan's bytes.
    virtual Result<void> keep(std::string_view relative_path, std::uint64_t found) = 0;
    // Notes a set-aside before and after its rename (disproved::DisprovedJournal).
    virtual Result<void> note(const disproved::DisprovedCopy& copy, const disproved::SetAsideNote& note) = 0;
    // Nothing of the proven copy stands any more. The run then writes the file anew in place, and a
    // start of it left by a stop must be continued by the next run, not taken for the proven copy
    // changed again: the proof names nothing from here on.
    virtual Result<void> forget(const disproved::DisprovedCopy& copy) = 0;
    // What the run found and did at a proof's place, as it happens: a run that fails later still
    // names a file it set aside.
    virtual void met(const disproved::DisprovedMet& met) = 0;
};

}  // namespace kelvarin::core::nas
