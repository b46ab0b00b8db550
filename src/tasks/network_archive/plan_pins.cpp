#include "tasks/network_archive/plan_pins.hpp"

#include "core/deadline_call.hpp"
#include "core/fs/anchored_files.hpp"
#include "core/fs/stable_directory_guard.hpp"

namespace kelvarin::tasks::network_archive {

Result<void> pins_match(const core::nas::NetworkPlan& plan, int source, int target_parent)
{
    if (TRY(core::identity_of(source)).inode != plan.source_inode
        || TRY(core::identity_of(target_parent)).inode != plan.target_parent_inode)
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
                if (TRY(core::identity_of(root.get())).inode != claim->inode)
                    return AppError::other("NAS 归档根与首次登记身份不符");
            }
            return true;
        }));
    return {};
}

}  // namespace kelvarin::tasks::network_archive
