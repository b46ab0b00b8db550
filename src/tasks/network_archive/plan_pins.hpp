#pragma once
// The folders a NAS attempt is pinned to: the source root and the target parent, compared with
// the inode numbers the plan recorded when it was prepared, and the archive root claimed on the
// share by the first run. A recorded number is compared only where the folder's client keeps
// inode numbers (core::nas::IdentityRule); elsewhere the root is proven by its owner marker and
// the target parent, at the run's start, by its parent anchor.

#include "core/nas/records/network_plan.hpp"
#include "core/nas/records/opened_directory_identity.hpp"
#include "result.hpp"

#include <optional>
#include <string_view>

namespace kelvarin::tasks::network_archive {

inline constexpr std::string_view kPinsReplacedText = "恢复时源根或目标父目录被替换";
inline constexpr std::string_view kClaimReplacedText = "NAS 归档根与首次登记身份不符";

// Compares the opened source root and target parent with the plan. Another folder at either path
// answers `kPinsReplacedText`; a descriptor that cannot be examined is a storage failure and
// answers its own error.
Result<void> pins_match(const core::nas::NetworkPlan& plan, int source, int target_parent);

// Opens both folders by their planned paths and answers `pins_match`; with a recorded claim, also
// the archive root, which must have the recorded inode or its owner marker (`kClaimReplacedText`). Runs
// within the storage deadline: a share that stopped answering is a timeout, never a wait
// without end.
Result<void> check_recorded_pins(const core::nas::NetworkPlan& plan,
                                 const std::optional<core::nas::OpenedDirectoryIdentity>& claim);

}  // namespace kelvarin::tasks::network_archive
