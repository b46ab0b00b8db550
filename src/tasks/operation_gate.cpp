/*
 * Counts the copy leases and names the exclusive operation of each busy project in one shared,
 * locked map. try_copy and try_exclusive check and change an entry under a single lock, so no
 * other caller can get in between. Each lease carries a handle to the gate and calls the matching
 * release when it dies. Entries exist only while something is held.
 */
#include "tasks/operation_gate.hpp"

#include "core/encoding/blank_text.hpp"

#include <fmt/format.h>
#include <limits>
#include <utility>

namespace kelvarin::tasks {

// Handles share this map through the pointer, so a lease can still release after the gate it came
// from is gone.
ProjectOperationGate::ProjectOperationGate() : projects_(std::make_shared<core::Guarded<Projects>>()) {}

Result<ProjectCopyLease> ProjectOperationGate::try_copy(std::string_view project_id) const
{
    if (core::is_blank_text(project_id))
        return AppError::other("项目 ID 不能为空");
    auto projects = TRY(projects_->lock());
    // Creates a missing entry, but a refusal below never leaves an empty one behind: a new entry
    // has no operation and no copies, so it passes both checks.
    auto& state = (*projects)[std::string(project_id)];
    if (state.operation)
        return AppError::other(fmt::format("这个项目正在执行“{}”，暂时不能开始拷卡", *state.operation));
    // Saturates instead of wrapping: a wrapped count would let an exclusive operation in while
    // copies still write.
    if (state.copies == std::numeric_limits<std::uint64_t>::max())
        return AppError::other(std::string("这个项目的拷卡租约数超出限制"));
    ++state.copies;
    return ProjectCopyLease(*this, std::string(project_id));
}

Result<ProjectExclusiveLease> ProjectOperationGate::try_exclusive(std::string_view project_id,
                                                                  std::string_view operation) const
{
    if (core::is_blank_text(project_id))
        return AppError::other("项目 ID 不能为空");
    if (core::is_blank_text(operation))
        return AppError::other("操作名称不能为空");
    auto projects = TRY(projects_->lock());
    auto& state = (*projects)[std::string(project_id)];
    if (state.operation)
        return AppError::other(
            fmt::format("这个项目正在执行“{}”，不能同时开始“{}”", *state.operation, operation));
    // With two copy leases held the refusal names 2; once both are released an exclusive lease can
    // be had.
    if (state.copies > 0)
        return AppError::other(
            fmt::format("这个项目正有 {} 个拷卡任务，不能开始“{}”", state.copies, operation));
    state.operation = std::string(operation);
    return ProjectExclusiveLease(*this, std::string(project_id));
}

std::optional<ProjectOperationState> ProjectOperationGate::state_of(std::string_view project_id) const
{
    auto projects = projects_->lock_ignoring_poison();
    auto it = projects->find(project_id);
    if (it == projects->end())
        return std::nullopt;
    // A copy taken under the lock, so it may be out of date as soon as it is returned.
    return it->second;
}

// Releases read through a poisoned lock: a hold that is never given back would refuse every
// later operation on the project for the rest of the run.
void ProjectOperationGate::release_copy(const std::string& project_id) const noexcept
{
    auto projects = projects_->lock_ignoring_poison();
    auto it = projects->find(project_id);
    // Looks up without creating, and the zero check keeps the unsigned count from wrapping.
    if (it == projects->end() || it->second.copies == 0)
        return;
    --it->second.copies;
    // Going from 2 to 1 keeps the entry; from 1 to 0 erases it, so the map does not grow with
    // every project ever used.
    if (it->second.copies == 0 && !it->second.operation)
        projects->erase(it);
}

void ProjectOperationGate::release_exclusive(const std::string& project_id) const noexcept
{
    auto projects = projects_->lock_ignoring_poison();
    auto it = projects->find(project_id);
    if (it == projects->end())
        return;
    bool had_operation = std::exchange(it->second.operation, std::nullopt).has_value();
    if (had_operation && it->second.copies == 0)
        projects->erase(it);
}

// The source is disarmed so that the hold is given back once. This also matters in try_copy and
// try_exclusive: the moved-from temporary dies while the map is still locked, and must not try to
// lock it again.
template <ProjectLeaseKind Kind>
ProjectLease<Kind>::ProjectLease(ProjectLease&& other) noexcept
    : gate_(other.gate_), project_id_(std::move(other.project_id_)), armed_(std::exchange(other.armed_, false))
{
}

template <ProjectLeaseKind Kind>
ProjectLease<Kind>& ProjectLease<Kind>::operator=(ProjectLease&& other) noexcept
{
    if (this != &other) {
        // The hold this lease already has goes back first, to its own gate, before that gate and
        // id are overwritten.
        release();
        gate_ = other.gate_;
        project_id_ = std::move(other.project_id_);
        armed_ = std::exchange(other.armed_, false);
    }
    return *this;
}

template <ProjectLeaseKind Kind>
ProjectLease<Kind>::~ProjectLease() { release(); }

template <ProjectLeaseKind Kind>
void ProjectLease<Kind>::release() noexcept
{
    // Disarms before releasing, so a second call does nothing.
    if (!std::exchange(armed_, false))
        return;
    if constexpr (Kind == ProjectLeaseKind::copy)
        gate_.release_copy(project_id_);
    else
        gate_.release_exclusive(project_id_);
}

// The member definitions are in this source file and the header declares these instances extern,
// so a further lease kind needs its own line here to link.
template class ProjectLease<ProjectLeaseKind::copy>;
template class ProjectLease<ProjectLeaseKind::exclusive>;

}  // namespace kelvarin::tasks
