#include "platform/run_fence.hpp"

#include <utility>

namespace kelvarin::platform {

namespace {

thread_local std::shared_ptr<RunFence> t_fence;

}  // namespace

const std::shared_ptr<RunFence>& current_run_fence() noexcept { return t_fence; }

bool current_run_given_up() noexcept { return t_fence && t_fence->given_up(); }

ScopedRunFence::ScopedRunFence(std::shared_ptr<RunFence> fence) : previous_(std::exchange(t_fence, std::move(fence))) {}

ScopedRunFence::~ScopedRunFence() { t_fence = std::move(previous_); }

std::function<void()> carrying_run_fence(std::function<void()> work)
{
    if (!t_fence)
        return work;
    return [fence = t_fence, work = std::move(work)] {
        ScopedRunFence scope(fence);
        work();
    };
}

}  // namespace kelvarin::platform
