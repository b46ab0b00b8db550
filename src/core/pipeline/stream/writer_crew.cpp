#include "core/pipeline/stream/writer_crew.hpp"

#include "platform/run_fence.hpp"

namespace kelvarin::core::pipeline {

struct WriterCrew::Member {
    std::condition_variable wake;
    std::function<void()> work;
    std::shared_ptr<Job> job;
    bool pending = false;   // `work` is handed over and not yet taken
    bool busy = false;      // handed over and not yet finished
    bool stopping = false;
    std::thread thread;
};

WriterCrew::WriterCrew() = default;

void WriterCrew::Job::wait()
{
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return done_; });
}

WriterCrew::~WriterCrew()
{
    {
        std::lock_guard lock(mutex_);
        for (auto& member : members_) {
            member->stopping = true;
            member->wake.notify_one();
        }
    }
    for (auto& member : members_)
        member->thread.join();
}

std::shared_ptr<WriterCrew::Job> WriterCrew::start(std::function<void()> work)
{
    auto job = std::make_shared<Job>();
    // The crew's threads serve one run after another: each file's writer works under the fence of
    // the run that hands it over.
    work = platform::carrying_run_fence(std::move(work));
    std::lock_guard lock(mutex_);
    for (auto& member : members_) {
        if (!member->busy) {
            member->work = std::move(work);
            member->job = job;
            member->pending = member->busy = true;
            member->wake.notify_one();
            return job;
        }
    }
    members_.reserve(members_.size() + 1);   // no allocation may fail once the thread runs
    auto member = std::make_unique<Member>();
    member->work = std::move(work);
    member->job = job;
    member->pending = member->busy = true;
    member->thread = std::thread([this, &joined = *member] { serve(joined); });   // may throw: nothing was kept
    members_.push_back(std::move(member));
    return job;
}

void WriterCrew::serve(Member& member)
{
    std::unique_lock lock(mutex_);
    while (true) {
        member.wake.wait(lock, [&] { return member.pending || member.stopping; });
        if (!member.pending)
            return;
        member.pending = false;
        auto work = std::move(member.work);
        auto job = std::move(member.job);
        lock.unlock();
        work();   // the writer's own body catches everything it can throw
        work = nullptr;
        lock.lock();
        // Idle before the waiter learns the job is done, so the next file finds this thread free.
        member.busy = false;
        {
            std::lock_guard finished(job->mutex_);
            job->done_ = true;
        }
        job->finished_.notify_all();
    }
}

}  // namespace kelvarin::core::pipeline
