/*
 * Keeps the calling thread's fence in a thread-local pointer, which ScopedRunFence swaps in and
 * out and carrying_run_fence takes along to another thread. WritingInPlace records its text in
 * that fence under the fence's mutex, where left_in_place_texts can read it from a different
 * thread.
 */
#include "platform/run_fence.hpp"

#include <utility>

namespace kelvarin::platform {

namespace {

thread_local std::shared_ptr<RunFence> t_fence;

}  // namespace

const std::shared_ptr<RunFence>& current_run_fence() noexcept { return t_fence; }

bool current_run_given_up() noexcept { return t_fence && t_fence->given_up(); }

// Scopes must end on the thread that made them and in reverse order, or the wrong fence is put
// back.
ScopedRunFence::ScopedRunFence(std::shared_ptr<RunFence> fence) : previous_(std::exchange(t_fence, std::move(fence))) {}

ScopedRunFence::~ScopedRunFence() { t_fence = std::move(previous_); }

std::vector<std::string> RunFence::left_in_place_texts() const
{
    std::lock_guard lock(in_place_mutex_);
    std::vector<std::string> texts;
    for (const auto& [key, text] : in_place_)
        texts.push_back(text);
    return texts;
}

// The fence is fixed here, so later tells and the destructor reach the same run's map whatever the
// thread carries by then.
WritingInPlace::WritingInPlace(std::optional<std::string> left_text) : fence_(t_fence)
{
    if (left_text)
        tell(std::move(*left_text));
}

void WritingInPlace::tell(std::string left_text)
{
    if (!fence_)
        return;
    std::lock_guard lock(fence_->in_place_mutex_);
    // The key is drawn once; a later tell replaces the text under it.
    if (!key_)
        key_ = fence_->next_in_place_++;
    fence_->in_place_[*key_] = std::move(left_text);
}

WritingInPlace::~WritingInPlace()
{
    if (!fence_ || !key_)
        return;
    std::lock_guard lock(fence_->in_place_mutex_);
    fence_->in_place_.erase(*key_);
}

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
