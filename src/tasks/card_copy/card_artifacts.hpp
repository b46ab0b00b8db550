#pragma once
// What a card copy leaves beside its media on every destination: one MHL manifest of what landed
// there, and the copy report in text and HTML. Both are written before the card is ejected and
// never replace anything; each failure becomes an entry of the task's failed list, so a missing
// manifest or report keeps the card from being ejected. Both go into the job's reports folder,
// which must be there: the run makes it where it has just proven the destination its own, and
// neither writer makes a folder (one gone may be a destination being deleted).

#include "core/encoding/time_text.hpp"
#include "core/mhl/mhl_creator.hpp"
#include "core/pipeline/copy_outcome.hpp"
#include "core/report/card_copy_report.hpp"
#include "core/verify/destination_verification.hpp"
#include "tasks/card_copy/copy_job.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::tasks {

// How far the MHL lists of a run are: entries listed of all the lists' entries. Read by the
// task's snapshots from other threads while the run writes.
struct MhlProgress {
    std::atomic<std::uint64_t> entries_done{0};
    std::atomic<std::uint64_t> entries_total{0};
};

// The entries the MHL lists of the destinations not given up will hold: the total of MhlProgress,
// known before the first list is written. A copy a destination's report (`reports`) proved other
// than the card's clip is in no list.
std::uint64_t mhl_entry_count(const CopyJob& job, const core::pipeline::CopyOutcome& outcome,
                              const std::vector<core::verify::VerifyReport>& reports,
                              const std::vector<bool>& given_up = {});

// Writes the MHL list of every destination not given up, the lists at once on threads of their
// own; `progress`, when given, counts each entry as it is listed (a list that fails part-way
// counts all its entries). `reports` are the destinations' verifications (none when the copy was
// not verified): a list whose destination passed clean lists its files without looking again, and
// no list holds a copy its destination's report proved other than the card's clip.
struct WrittenMhls {
    std::vector<std::string> paths;   // in destination order
    std::vector<FailedFile> failures;
};
WrittenMhls write_mhls(const CopyJob& job, const core::pipeline::CopyOutcome& outcome,
                       const std::vector<core::verify::VerifyReport>& reports, const core::mhl::MhlCreator& creator,
                       const core::OwnedProjectRoot* root,
                       const core::OwnedBackupTarget* backup, const std::vector<bool>& given_up = {},
                       MhlProgress* progress = nullptr);

// What the run did with the copies earlier runs proved wrong: each set aside, and each kept under the
// clip's own name (its failure, naming both files).
struct DisprovedNotes {
    std::vector<SetAsideFile> set_aside;
    std::vector<FailedFile> kept;
};

struct WrittenReports {
    std::optional<std::string> report_path;   // the first destination's HTML report
    std::vector<FailedFile> failures;         // in the order they arose
};
WrittenReports write_reports(const CopyJob& job, const core::pipeline::CopyOutcome& outcome,
                             const std::vector<core::verify::VerifyReport>& reports, core::SystemTime started,
                             std::uint64_t duration_secs, core::report::CopyEnd end, const core::OwnedProjectRoot* root,
                             const core::OwnedBackupTarget* backup, const std::vector<bool>& given_up = {},
                             const DisprovedNotes& notes = {});

}  // namespace kelvarin::tasks
