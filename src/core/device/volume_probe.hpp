#pragma once
// Whether a mounted volume is offered as a card: it must be removable or external and backed by
// a physical disk; then its size is read and a bounded part of its tree is walked for camera
// evidence and the camera maker. The device watcher probes every new mount this way, and the
// removable-volume list probes every candidate at once.

#include "core/device/watcher.hpp"
#include "models/volume.hpp"
#include "platform/volumes/disk_facts.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace kelvarin::core::device {

// What the walk of a volume's camera folders found.
struct CardEvidence {
    bool complete = true;        // every entry within the budget and depth was read
    bool camera = false;         // camera folders or maker-specific files were seen
    std::optional<models::CardHint> folder_hint;
    bool folder_conflict = false;                 // two folders named different makers
    std::vector<std::string> media_files;         // relative to the mount, "/" separators
};

inline constexpr int kProbeEntryBudget = 8192;
inline constexpr int kProbeDeepestLevel = 8;

// Walks the known camera folders at the top of the volume, depth first, at most 8192 entries
// and 8 levels deep, without following links.
CardEvidence walk_card_evidence(const std::filesystem::path& mount);

// A VolumeInfo, nothing (not a removable volume), or the I/O error of the disk facts or the
// physical checks.
ProbeOutcome probe_volume_for_watcher(const std::filesystem::path& mount,
                                      const platform::DiskFacts& facts = platform::system_disk_facts());

}  // namespace kelvarin::core::device
