#pragma once
// One run of a transfer task on the task worker: the plan is checked against the disk once more,
// transfer directories are created and claimed, every file is copied through the copy engine to
// the destination roots that still lack it, each landed copy is verified, and the record keeps
// a receipt of every published file so that a later attempt copies only what is missing and
// never trusts a changed file.

#include "core/guarded.hpp"
#include "core/pipeline/progress.hpp"
#include "tasks/transfer/transfer_proofs.hpp"
#include "tasks/transfer/transfer_service.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvarin::tasks::transfer {

// What the progress thread reads while one file is copied: the snapshot as of the last
// publication, the engine's live counters and the roots being written.
struct ProgressView {
    TransferTaskSnapshot snapshot;
    std::shared_ptr<core::pipeline::Progress> progress;
    std::vector<std::size_t> roots;
};
using ProgressSlot = core::Guarded<std::optional<ProgressView>>;

// The error a cancellation stops a run with.
inline constexpr std::string_view kCancelled = "已取消";

// Runs every item of the record's plan. Success: every item was processed and the task and
// destination states are final (done or failed). An error ("已取消" for a cancellation) stops
// the run where it is; the record keeps what was done and the runner settles the end. `proofs`,
// read at the record's roots before the run, gathers what the run settles of them, which the
// runner forgets once the end is stored.
Result<void> execute_files(const TransferService& service, Record& record, const std::atomic<bool>& cancel,
                           ProgressSlot& slot, TransferProofs& proofs);

// The live counters of a copy in progress folded into a copy of the snapshot.
TransferTaskSnapshot live_snapshot(const ProgressView& view);

}  // namespace kelvarin::tasks::transfer
