#include "tasks/network_archive/plan_pins.hpp"

#include "core/fs/anchored_files.hpp"
#include "core/nas/descriptors.hpp"

namespace kelvarin::tasks::network_archive {

namespace {

using core::nas::IdentityRule;

// The recorded inode still names the opened folder, where its client keeps inode numbers. Where
// the client renumbers, the number recorded earlier proves nothing and the folder is proven by
// what it holds instead: the target parent by its parent anchor and the archive root by its
// markers, both checked by the run before it writes.
Result<bool> recorded_inode_holds(int folder, std::uint64_t recorded)
{
    if (TRY(core::nas::identity_rule_of(folder)) == IdentityRule::PathAndStamp)
        return true;
    return TRY(core::identity_of(folder)).inode == recorded;
}

}  // namespace

Result<void> pins_match(const core::nas::NetworkPlan& plan, int source, int target_parent)
{
    if (!TRY(recorded_inode_holds(source, plan.source_inode))
        || !TRY(recorded_inode_holds(target_parent, plan.target_parent_inode)))
        return AppError::other(std::string(kPinsReplacedText));
    return {};
}

}  // namespace kelvarin::tasks::network_archive
