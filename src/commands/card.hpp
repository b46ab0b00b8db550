#pragma once
// The card commands of the ingest page.

#include "commands/registry.hpp"
#include "core/card_summary.hpp"
#include "core/classify.hpp"
#include "result.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kelvarin::commands {

// Scans the card at `mount_point` afresh (nothing is cached) and summarises it: shoot-day
// buckets split at `boundary_minutes` (default 240), media sorted by `extensions` (default the
// built-in lists), and the camera-maker hint.
Result<core::scanner::CardScanResult> scan_card(const std::string& mount_point,
                                                std::optional<std::uint16_t> boundary_minutes,
                                                std::optional<core::MediaExtensionMap> extensions);

void register_card_commands(CommandRegistry& registry);

}  // namespace kelvarin::commands
