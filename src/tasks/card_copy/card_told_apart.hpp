#pragma once
// A card is kept in the catalogue under the fingerprint of its file system's serial, its label and
// its size. Two cards can share all three: cards without a label that a camera formatted with the
// same serial, a card filled again from another's image. Before the history of that id is taken
// for this card (its files "already copied", its last copy, its roll), what the card carries is
// compared with what the copied-files ledger recorded of that id: the smallest of the card's files
// that the ledger knows by path, size and time is read, and its content compared with the digest
// the ledger kept. A card whose file differs is another card.

#include "core/media/scanner.hpp"
#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvarin::tasks {

// `card_id` when the card is the one the ledger knows under it (or nothing can tell: the ledger
// knows none of its small files, or kept no digest, or the file cannot be read); else an id of the
// card's own, made from its identity, label, size and the digest of that file, so that each plan
// of this card finds the same one.
Result<std::string> card_id_told_apart(store::Connection& connection, const std::string& card_id,
                                       const std::filesystem::path& mount, std::span<const core::scanner::Clip> clips,
                                       const std::optional<std::string>& volume_identity, std::string_view label,
                                       std::uint64_t total_bytes);

}  // namespace kelvarin::tasks
