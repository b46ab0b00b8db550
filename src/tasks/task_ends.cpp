/*
 * Keeps one step per task id under a single mutex. started, work_returned and ended move the step,
 * and the last two wake all_ended, which reads the steps again through step_of before it decides.
 */
#include "tasks/task_ends.hpp"

#include "core/test_point.hpp"

#include <algorithm>

namespace kelvarin::tasks {

void TaskEnds::started(const std::string& id)
{
    std::lock_guard lock(mutex_);
    steps_.insert_or_assign(id, Step::Working);
}

void TaskEnds::work_returned(const std::string& id)
{
    {
        std::lock_guard lock(mutex_);
        // An id not seen before is inserted as Working, the enum's zero value, and so moves on to
        // Ending like a started one.
        auto& step = steps_[id];
        if (step != Step::Ended)
            step = Step::Ending;
    }
    changed_.notify_all();
}

void TaskEnds::ended(const std::string& id)
{
    {
        std::lock_guard lock(mutex_);
        steps_.insert_or_assign(id, Step::Ended);
    }
    changed_.notify_all();
}

TaskEnds::Step TaskEnds::step_of(const std::string& id) const
{
    auto found = steps_.find(id);
    return found == steps_.end() ? Step::Working : found->second;
}

bool TaskEnds::work_has_returned(const std::string& id) const
{
    std::lock_guard lock(mutex_);
    return step_of(id) != Step::Working;
}

bool TaskEnds::all_ended(const std::vector<std::string>& ids) const
{
    std::unique_lock lock(mutex_);
    auto any_in = [&](Step step) {
        return std::any_of(ids.begin(), ids.end(), [&](const auto& id) { return step_of(id) == step; });
    };
    if (any_in(Step::Working))
        return false;
    if (any_in(Step::Ending)) {
#ifdef KELVARIN_TEST_HOOKS
        core::announce_test_point("task-ends-awaited");
#endif
        // A task that started working meanwhile is not waited for: the quit is refused over it.
        changed_.wait_for(lock, kEndStorePatience, [&] { return !any_in(Step::Ending); });
    }
    // Both steps are read again because the wait may have timed out, or ended because a task went
    // back to Working through started.
    return !any_in(Step::Working) && !any_in(Step::Ending);
}

}  // namespace kelvarin::tasks
