#include "shell/thread_pool.hpp"

#include "platform/thread_name.hpp"

namespace kelvarin::shell {

ThreadPool::ThreadPool(std::string thread_name, std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : thread_name_(std::move(thread_name)), max_threads_(max_threads), idle_timeout_(idle_timeout) {}

ThreadPool::~ThreadPool()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
    }
    wake_.notify_all();
    // A thread that left while idle has detached its handle: there is nothing to join.
    for (auto& thread : threads) {
        if (thread.joinable())
            thread.join();
    }
}

void ThreadPool::submit(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (idle_ < jobs_.size() && live_ < max_threads_) {
            // Threads that left because they were idle are joined here, so their handles do not pile up.
            std::erase_if(threads_, [](std::thread& thread) { return !thread.joinable(); });
            ++live_;
            threads_.emplace_back([this] { work(); });
            return;
        }
    }
    // Woken after the lock is let go: a thread woken under it would only wake to wait for it, and
    // with eight clients' calls handed from pool to pool that wait was most of a short call's.
    wake_.notify_one();
}

void ThreadPool::work()
{
    platform::set_current_thread_name(thread_name_);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            if (stopping_)
                break;
            ++idle_;
            bool woken = wake_.wait_for(lock, idle_timeout_, [&] { return stopping_ || !jobs_.empty(); });
            --idle_;
            if (!woken)
                break;
            continue;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        // What the job holds (a command's whole answer, say) is freed before the pool's lock is
        // taken again: freed under it, every submit and every other worker would wait for it.
        job = nullptr;
        lock.lock();
    }
    --live_;
    // An idle thread detaches itself unless the destructor already took its handle to join it.
    if (!stopping_) {
        auto self = std::this_thread::get_id();
        for (auto& thread : threads_) {
            if (thread.get_id() == self) {
                thread.detach();
                break;
            }
        }
    }
}

}  // namespace kelvarin::shell
