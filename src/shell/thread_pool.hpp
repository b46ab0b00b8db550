#pragma once
// A pool of named worker threads that grows on demand up to a ceiling and lets idle threads go
// after a while. The shell keeps two: one for asynchronous command bodies, and one for the
// blocking work (file system, catalogue, system tools) that those bodies hand off, so a slow
// disk can never starve the quick commands.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvarin::shell {

class ThreadPool {
public:
    ThreadPool(std::string thread_name, std::size_t max_threads,
               std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
    ~ThreadPool();   // runs the queued jobs to their end, then joins every thread
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues `job`; it runs on a pool thread. Exceptions must not escape `job`.
    void submit(std::function<void()> job);

private:
    void work();

    const std::string thread_name_;
    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_timeout_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t live_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace kelvarin::shell
