#pragma once
// The card commands of the ingest page (the removable-volume list, the card scan and eject) and
// the device watcher that announces cards to the page as they come and go.

#include "commands/registry/registry.hpp"
#include "core/media/card_summary.hpp"
#include "core/media/classify.hpp"
#include "models/volume.hpp"
#include "result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::shell {
class Application;
}

namespace kelvarin::commands {

// Probes every candidate mount in list order and keeps the removable volumes; volumes whose
// probe fails (time limits included) are left out.
std::vector<models::VolumeInfo> list_volumes();

// Scans the card at `mount_point` afresh (nothing is cached) and summarises it: shoot-day
// buckets split at `boundary_minutes` (default 240), media sorted by `extensions` (default the
// built-in lists), and the camera-maker hint.
Result<core::scanner::CardScanResult> scan_card(const std::string& mount_point,
                                                std::optional<std::uint16_t> boundary_minutes,
                                                std::optional<core::MediaExtensionMap> extensions);

// Starts the watcher thread (2 MiB stack, never joined: it runs until the process ends) that
// sends "card://inserted" and "card://removed" through the application's event bus. Failing
// to create the thread fails start-up.
Result<void> spawn_device_watcher(shell::Application& app);

void register_card_commands(CommandRegistry& registry);

}  // namespace kelvarin::commands
