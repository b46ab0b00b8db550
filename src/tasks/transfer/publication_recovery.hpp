#pragma once
// Settling the file publications an interrupted run announced but never confirmed: a file that
// never landed is forgotten (the next run copies it again), one that landed is taken as
// complete on the strength of its receipt (the next run verifies it again in full), and one the
// copy engine lists as interrupted stays pending for the engine's own recovery.

#include "tasks/transfer/transfer_service.hpp"

namespace kelvarin::tasks::transfer {

// Changes the record in memory only; the caller saves it.
Result<void> recover_publications(const TransferService& service, Record& record);

}  // namespace kelvarin::tasks::transfer
