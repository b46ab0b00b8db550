#pragma once
// What planning reads of a card's earlier copy sessions: the roll it went into before, the rolls
// a project's camera slot has used, and its latest successful copy.

#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::store {

struct LastCopy {
    std::string finished_at;
    std::int64_t file_count = 0;
};

// The roll of the newest session of this card in this project and slot that had one.
Result<std::optional<std::string>> previous_roll(Connection& connection, std::string_view project_id,
                                                 std::string_view card_id, std::string_view camera_slot);
// Every roll name the project's slot has used in any session, queued ones included.
Result<std::vector<std::string>> reserved_rolls(Connection& connection, std::string_view project_id,
                                                std::string_view camera_slot);
// The card's latest session that ended done.
Result<std::optional<LastCopy>> last_success(Connection& connection, std::string_view card_id);

}  // namespace kelvarin::store
