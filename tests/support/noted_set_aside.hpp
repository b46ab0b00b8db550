#pragma once
// Proofs that a copy is wrong, kept in a real catalogue as runs leave them: found by an earlier run
// and, for the suites of the ends a run does not store itself (a kill, a give-up after its cancel),
// noted as set aside by the run whose end must name them.

#include "store/catalogue/sqlite.hpp"
#include "store/disproved_copies/disproved_copies.hpp"

#include <string>
#include <string_view>

namespace kelvarin::testing {

// A proof of the copy at `place` of `source_path` in the source `source_id` of `source_kind`, found by
// the run "earlier" (its digests made up: nothing reads the copy here).
store::DisprovedCopyRow disproved_row(store::DisprovedPlace place, std::string_view source_kind,
                                      std::string source_id, std::string source_path);

// Keeps `row`, noted as set aside as `set_aside_as` (below its root) by the run `run`.
void keep_set_aside_proof(store::Connection& connection, const store::DisprovedCopyRow& row,
                          const std::string& set_aside_as, std::string_view run);

}  // namespace kelvarin::testing
