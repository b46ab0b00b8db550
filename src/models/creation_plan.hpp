#pragma once
// The creation plan frozen into a project's catalogue row when it is created: the whole preset
// as it was (folder names in every language included) and the interface language of the
// creation. Later edits of the preset or another interface language never change the folders
// of an existing project: copies, transfers and asset imports route by this plan.

#include "models/preset.hpp"
#include "result.hpp"

#include <string>
#include <string_view>

namespace kelvarin::models {

struct PendingCreationPlan {
    Preset preset;
    std::string lang;   // "zh-CN", "zh-TW", "en" or "ja"
    bool operator==(const PendingCreationPlan&) const = default;
};

// Compact {"preset": …, "lang": …}, in that order.
std::string to_compact_json(const PendingCreationPlan& plan);

// Both keys are required and neither may be repeated; unknown keys are skipped; the two values
// may also come as a two-element array [preset, lang]. A failure is a Json error; each caller
// reports an unreadable plan in its own words.
Result<PendingCreationPlan> read_pending_creation_plan(std::string_view text);

}  // namespace kelvarin::models
