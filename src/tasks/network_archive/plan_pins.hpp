#pragma once
// The folders a NAS attempt is pinned to: the source root and the target parent, compared with
// the inode numbers the plan recorded when it was prepared. A recorded number is compared only
// where the folder's client keeps inode numbers (core::nas::IdentityRule); elsewhere the target
// parent is proven, at the run's start, by its parent anchor. The archive root claimed on the
// share by the first run is the run's to prove (`kClaimReplacedText`).

#include "core/nas/records/network_plan.hpp"
#include "result.hpp"

#include <string_view>

namespace kelvarin::tasks::network_archive {

inline constexpr std::string_view kPinsReplacedText = "恢复时源根或目标父目录被替换";
inline constexpr std::string_view kClaimReplacedText = "NAS 归档根与首次登记身份不符";

// Compares the opened source root and target parent with the plan. Another folder at either path
// answers `kPinsReplacedText`; a descriptor that cannot be examined is a storage failure and
// answers its own error.
Result<void> pins_match(const core::nas::NetworkPlan& plan, int source, int target_parent);

}  // namespace kelvarin::tasks::network_archive
