#pragma once
// The threads that run a copy's writers, kept for the whole run. A streamed file needs one
// writer per destination at once; starting and ending a thread per file and destination cost a
// small file more processor time than its bytes did (the kernel allocates and clears a stack
// each time). A crew keeps finished threads waiting for the next file's writers instead.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvarin::core::pipeline {

class WriterCrew {
public:
    class Job;

    WriterCrew();
    WriterCrew(const WriterCrew&) = delete;
    WriterCrew& operator=(const WriterCrew&) = delete;
    // Ends and joins every thread; every started job must have been waited for.
    ~WriterCrew();

    // Runs `work` on an idle thread of the crew, or on a new one when all are busy. Throws
    // std::system_error when a thread is needed and none can be started (nothing runs then).
    std::shared_ptr<Job> start(std::function<void()> work);

private:
    struct Member;
    void serve(Member& member);

    std::mutex mutex_;
    std::vector<std::unique_ptr<Member>> members_;
};

// One started piece of work; `wait` returns once it has run.
class WriterCrew::Job {
public:
    void wait();

private:
    friend class WriterCrew;
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
};

}  // namespace kelvarin::core::pipeline
