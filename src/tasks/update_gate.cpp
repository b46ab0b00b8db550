#include "tasks/update_gate.hpp"

#include <limits>
#include <utility>

namespace kelvarin::tasks {

UpdateInstallGate::UpdateInstallGate() : state_(std::make_shared<core::Guarded<State>>()) {}

Result<WorkStartLease> UpdateInstallGate::try_start_work() const
{
    auto state = TRY(state_->lock());
    if (state->installing)
        return AppError::other("正在安装更新，暂时不能开始拷卡或归档");
    // Saturates instead of wrapping: a wrapped count would let an install through while starts
    // are still in flight.
    if (state->work_starts == std::numeric_limits<std::uint64_t>::max())
        return AppError::other("素材任务启动数超出限制");
    ++state->work_starts;
    return WorkStartLease(*this);
}

std::uint64_t UpdateInstallGate::work_starts() const { return (*state_->lock_ignoring_poison()).work_starts; }

bool UpdateInstallGate::installing() const { return (*state_->lock_ignoring_poison()).installing; }

WorkStartLease::WorkStartLease(WorkStartLease&& other) noexcept
    : gate_(other.gate_), armed_(std::exchange(other.armed_, false))
{
}

WorkStartLease& WorkStartLease::operator=(WorkStartLease&& other) noexcept
{
    if (this != &other) {
        release();
        gate_ = other.gate_;
        armed_ = std::exchange(other.armed_, false);
    }
    return *this;
}

WorkStartLease::~WorkStartLease() { release(); }

void WorkStartLease::release() noexcept
{
    if (!std::exchange(armed_, false))
        return;
    // A poisoned lock is taken over: the count must come back whatever happened meanwhile, or
    // installs would be refused for the rest of the run.
    auto state = gate_.state_->lock_ignoring_poison();
    if (state->work_starts > 0)
        --state->work_starts;
}

UpdateInstallLease::UpdateInstallLease(UpdateInstallLease&& other) noexcept
    : gate_(other.gate_), armed_(std::exchange(other.armed_, false))
{
}

UpdateInstallLease& UpdateInstallLease::operator=(UpdateInstallLease&& other) noexcept
{
    if (this != &other) {
        release();
        gate_ = other.gate_;
        armed_ = std::exchange(other.armed_, false);
    }
    return *this;
}

UpdateInstallLease::~UpdateInstallLease() { release(); }

void UpdateInstallLease::release() noexcept
{
    if (!std::exchange(armed_, false))
        return;
    auto state = gate_.state_->lock_ignoring_poison();
    state->installing = false;
}

std::variant<UpdateInstallLease, BeginInstallRefusal>
begin_install(const UpdateInstallGate& gate, std::span<const std::function<bool()>> active_work)
{
    auto locked = gate.state_->lock();
    if (locked.is_error())
        return BeginInstallRefusal::Internal;
    auto& state = *locked;
    if (state->installing || state->work_starts != 0)
        return BeginInstallRefusal::Busy;
    // Asked under the gate's lock, so no start can be admitted between this answer and the
    // installing mark.
    for (const auto& has_active : active_work) {
        if (has_active && has_active())
            return BeginInstallRefusal::Busy;
    }
    state->installing = true;
    return UpdateInstallLease(gate);
}

}  // namespace kelvarin::tasks
