#pragma once
// The one-shot job the task worker runs for a queued transfer: it holds the machine awake,
// runs the transfer with a progress thread beside it, and settles the end (times, final state,
// project statistics, the last save and the last event). Called with an error instead (the
// task was cancelled while queued) it only settles the end.

#include "tasks/transfer/transfer_service.hpp"

#include <atomic>
#include <memory>
#include <optional>

namespace kelvarin::tasks::transfer {

void run_transfer(const TransferService& service, Record& record, const std::shared_ptr<std::atomic<bool>>& cancel,
                  Result<void> admission);

}  // namespace kelvarin::tasks::transfer
