#pragma once
// The catalogue's table of proofs that a copy is wrong (disproved_copies.hpp), made with the
// catalogue's other tables. A catalogue of an earlier build kept such a proof only in a failed card
// copy's list of failures: the table's first making brings those over, so that a copy failed before
// the upgrade is still met by the next run that writes there.

#include "store/catalogue/sqlite.hpp"

namespace kelvarin::store {

// Makes the table and its index where they are missing (inside the caller's transaction); a table
// made now is filled from the card copies' stored failures.
Result<void> keep_disproved_copies_table(Connection& connection);

}  // namespace kelvarin::store
