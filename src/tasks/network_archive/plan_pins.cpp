#include "tasks/network_archive/plan_pins.hpp"

#include "core/deadline_call.hpp"
#include "core/fs/anchored_files.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "core/nas/descriptors.hpp"
#include "core/nas/archive_root/network_archive.hpp"
#include "platform/io_error_kind.hpp"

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

Result<bool> claimed_root_holds(int root, const core::nas::NetworkPlan& plan,
                                const core::nas::OpenedDirectoryIdentity& claim)
{
    if (TRY(core::nas::identity_rule_of(root)) == IdentityRule::PathAndStamp) {
        auto marker = core::nas::revalidate_marker(root, core::nas::kOwnerMarkerName,
                                                   core::nas::NetworkArchive::owner_bytes(plan.binding),
                                                   IdentityRule::PathAndStamp);
        if (marker.is_error()) {
            auto kind = platform::io_kind(marker.error());
            if (kind != platform::IoKind::InvalidData && kind != platform::IoKind::NotFound)
                return marker.release_error();
            return false;
        }
        return true;
    }
    return TRY(core::identity_of(root)).inode == claim.inode;
}

}  // namespace

Result<void> pins_match(const core::nas::NetworkPlan& plan, int source, int target_parent)
{
    if (!TRY(recorded_inode_holds(source, plan.source_inode))
        || !TRY(recorded_inode_holds(target_parent, plan.target_parent_inode)))
        return AppError::other(std::string(kPinsReplacedText));
    return {};
}

Result<void> check_recorded_pins(const core::nas::NetworkPlan& plan,
                                 const std::optional<core::nas::OpenedDirectoryIdentity>& claim)
{
    TRY(core::call_with_deadline<bool>(
        plan.target_parent, core::kStorageDeadline, [plan, claim]() -> Result<bool> {
            auto source = TRY(core::open_directory_no_follow(plan.source_path));
            auto target_parent = TRY(core::open_directory_no_follow(plan.target_parent));
            TRY(pins_match(plan, source.get(), target_parent.get()));
            if (claim) {
                auto root = TRY(core::open_directory_no_follow(core::nas::target_path(plan)));
                if (!TRY(claimed_root_holds(root.get(), plan, *claim)))
                    return AppError::other(std::string(kClaimReplacedText));
            }
            return true;
        }));
    return {};
}

}  // namespace kelvarin::tasks::network_archive
