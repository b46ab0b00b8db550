#pragma once
// What planning reads of a card's earlier copy sessions: whether the catalogue knows a card id at
// all, the roll it went into before, the rolls a project's camera slot has used, and its latest
// successful copy.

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

// The id under which the catalogue keeps the card: the fingerprint of its identity, `label` and
// size. Earlier builds named a card after its mount folder (`folder_label`); a card they recorded
// under a folder name other than its label keeps that id while no session has the new one, so
// its rolls, known files and interrupted copies still match.
Result<std::string> catalogue_card_id(Connection& connection, const std::optional<std::string>& volume_identity,
                                      std::string_view label, std::string_view folder_label, std::uint64_t total_bytes);
// The roll of the newest session of this card in this project and slot that had one.
Result<std::optional<std::string>> previous_roll(Connection& connection, std::string_view project_id,
                                                 std::string_view card_id, std::string_view camera_slot);
// Every roll name the project's slot has used in any session, queued ones included.
Result<std::vector<std::string>> reserved_rolls(Connection& connection, std::string_view project_id,
                                                std::string_view camera_slot);
// The card's latest session that ended done.
Result<std::optional<LastCopy>> last_success(Connection& connection, std::string_view card_id);

}  // namespace kelvarin::store
