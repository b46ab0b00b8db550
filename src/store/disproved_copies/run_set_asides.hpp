#pragma once
// The copies proven wrong that a run moved aside from the file's own name, or met moved aside, as the
// catalogue noted them with the run while it ran (disproved_copies.hpp). A run stopped by a crash or
// a power cut never stored its end, and one given up after its cancel (stuck on a disk) has its end
// stored for it: that end names each of them, so that the user reading "interrupted" or "cancelled"
// learns which file stands under the tagged name beside the file's own, that the own name does not
// yet hold the source's bytes, verified, and that the next run copies them.

#include "core/disproved/disproved_verdicts.hpp"
#include "store/catalogue/db.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/disproved_copies/disproved_copies.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::store {

struct RunSetAside {
    DisprovedPlace place;
    std::string set_aside_as;   // below the place's root
};

// The set-asides the run `run_id` noted as made, of the proofs still kept, oldest first. A row that
// does not read costs only itself (logged): what it names cannot be told.
Result<std::vector<RunSetAside>> set_asides_noted_by(Connection& connection, std::string_view run_id);

// `message` followed by a sentence for each of `set_asides` (those at `root` alone, when given),
// "；" between each, one sentence once where two roots name the same file alike: the end of a run that
// stopped before each file's own name held the source's bytes again, verified.
std::optional<std::string> naming_set_asides(std::optional<std::string> message,
                                             const std::vector<RunSetAside>& set_asides,
                                             core::disproved::SourceWords words,
                                             std::optional<std::string_view> root = std::nullopt);

// `message` naming the set-asides the run `run_id` noted, read from `db`; as it stands where they
// cannot be read (logged): the end is stored all the same.
std::string naming_set_asides_noted_by(const Db& db, std::string_view run_id, std::string message,
                                       core::disproved::SourceWords words);

}  // namespace kelvarin::store
