#pragma once
// The copies proven wrong a transfer's run set aside, named in the end of that run where the run did
// not store its end itself (a kill, a give-up after its cancel): each destination's message names
// those at its root, as the run's own ends do.

#include "store/catalogue/sqlite.hpp"
#include "store/transfer/transfer_record.hpp"

namespace kelvarin::store::transfer {

// Names, after the message of each destination of `snapshot`, the copies its run noted set aside at
// that destination's root in `plan` (store/disproved_copies/run_set_asides.hpp).
Result<void> name_noted_set_asides(Connection& connection, TransferTaskSnapshot& snapshot, const TransferPlan& plan);

}  // namespace kelvarin::store::transfer
