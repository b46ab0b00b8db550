#include "shell/thread_pool.hpp"

#include "support/test_support.hpp"

#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>

using namespace kelvarin;

namespace {

// Fulfils its promise when the thread it belongs to ends, after the pool's own code on it is done.
class EndOfThread {
public:
    void tell(std::promise<void> ended) { ended_ = std::move(ended); }
    ~EndOfThread()
    {
        if (ended_)
            ended_->set_value();
    }

private:
    std::optional<std::promise<void>> ended_;
};

thread_local EndOfThread end_of_thread;

TEST(ThreadPool, IsDestroyedCleanlyAfterAnIdleThreadLeft)
{
    auto pool = std::make_unique<shell::ThreadPool>("kelvarin-test", 2, std::chrono::milliseconds(1));
    auto ended = std::make_shared<std::promise<void>>();
    auto thread_gone = ended->get_future();
    pool->submit([ended] { end_of_thread.tell(std::move(*ended)); });
    ASSERT_EQ(thread_gone.wait_for(kelvarin::testing::kPatience), std::future_status::ready)
        << "the pool thread never left after its idle time";
    // The thread left on its own; the pool must not try to join it.
    pool.reset();
}

// What a job holds is freed outside the pool's lock: a command's answer freed under it kept every
// other worker, and everyone submitting, waiting for as long as the freeing took.
TEST(ThreadPool, FreesWhatAJobHeldWithoutHoldingItsLock)
{
    shell::ThreadPool pool("kelvarin-test", 2);
    std::thread submitter;
    std::promise<bool> submitted_while_freeing;
    auto verdict = submitted_while_freeing.get_future();
    struct Held {
        std::function<void()> on_free;
        ~Held() { on_free(); }
    };
    auto held = std::make_shared<Held>();
    held->on_free = [&] {
        // Another thread submits while the job's captures are being freed on the worker.
        auto submitted = std::make_shared<std::promise<void>>();
        auto done = submitted->get_future();
        submitter = std::thread([&pool, submitted] {
            pool.submit([] {});
            submitted->set_value();
        });
        submitted_while_freeing.set_value(done.wait_for(kelvarin::testing::kPatience) == std::future_status::ready);
    };
    pool.submit([held = std::move(held)] {});
    EXPECT_TRUE(verdict.get()) << "a submit waited for a finished job's captures to be freed";
    submitter.join();
}

}  // namespace
