#pragma once
// A card's scan as a bounded walk: a card or share that stops answering during the walk is named
// within the storage deadline (and the next call on it answers at once) instead of holding the
// command for as long as it is gone.

#include "core/media/classify.hpp"
#include "core/media/scanner.hpp"
#include "result.hpp"

#include <cstdint>
#include <filesystem>

namespace kelvarin::core::scanner {

// `scan_card_root_with_classifier`, on a helper that owns what it reads, going on while each
// folder answers within the storage deadline; otherwise the TimedOut error naming the folder.
Result<CardScan> scan_card_bounded(const std::filesystem::path& root, std::uint16_t boundary_minutes,
                                   MediaClassifier classifier);

}  // namespace kelvarin::core::scanner
