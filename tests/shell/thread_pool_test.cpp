#include "shell/thread_pool.hpp"

#include "support/test_support.hpp"

#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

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

}  // namespace
