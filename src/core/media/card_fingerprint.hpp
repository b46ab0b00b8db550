#pragma once
// The identity of a card in the catalogue: the same card in the same state gives the same id
// across plans, starts and resumes; a reformat with another label or size, or another volume,
// gives another one. It keys the card's sessions and its copied-files ledger.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::core {

// 16 lower-case hex digits of XXH64 over "{identity}|{label}|{total bytes}".
std::string card_fingerprint(const std::optional<std::string>& volume_identity, std::string_view label,
                             std::uint64_t total_bytes);

}  // namespace kelvarin::core
