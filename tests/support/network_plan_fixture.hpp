#pragma once
// A valid NAS plan to start tests from: fixed identities and creator times, so texts derived
// from it are byte-stable. Tests change the fields their case is about.

#include "core/nas/records/network_plan.hpp"

#include <string>

namespace kelvarin::testing {

// Two files (A001.MOV, 音频/场记 01.wav) between /src/proj and /nas/share.
core::nas::NetworkPlan sample_network_plan();

// A planned file of `content`, with its true digests and times.
core::nas::PlannedSource planned_file(std::string relative_path, std::string_view content);

}  // namespace kelvarin::testing
