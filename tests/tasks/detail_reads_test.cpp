/*
 * Tests that ProjectDetailReads runs one read per project at a time, bounds how many projects are
 * read at once, and answers the requests that wait on a read. The caller hands over both the
 * operation and the executor, so the tests choose which thread a read runs on, or that it never
 * runs. Operations block on promises while a test polls the active and waiting counts, and are
 * released only once the wanted overlap exists. Answers, run counts and the count of active reads
 * then show what was shared and what ended.
 */
#include "tasks/detail_reads.hpp"

#include "support/test_support.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace kelvarin;
using namespace kelvarin::tasks;
using namespace std::chrono_literals;

namespace {

using Reads = ProjectDetailReads;

// Runs each job on a thread of its own, joined when the test ends.
class Spawner {
public:
    // Destroying a joinable std::thread ends the process, so the threads are joined here. A test
    // must release its blocked operations first, or the join hangs. Each test declares its Spawner
    // after its Reads, so the jobs finish while the Reads still exist.
    ~Spawner()
    {
        for (auto& t : threads_)
            t.join();
    }
    Reads::Spawn spawn()
    {
        return [this](std::function<void()> job) {
            // Requests made from several std::async threads can spawn at the same moment, and the
            // vector needs the lock.
            std::lock_guard lock(mutex_);
            threads_.emplace_back(std::move(job));
        };
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

models::ProjectDetail detail_named(std::string name)
{
    models::ProjectDetail detail;
    detail.project.name = std::move(name);
    return detail;
}

void wait_until(const std::function<bool()>& condition, std::string_view what)
{
    // A fatal assertion in a helper leaves only the helper: after a timeout the calling test goes
    // on to release its operations.
    ASSERT_TRUE(kelvarin::testing::eventually(condition)) << "timed out waiting for " << what;
}

TEST(ProjectDetailReads, RequestsForOneProjectShareOneReadAndItsOutcome)
{
    for (bool fails : {false, true}) {
        Reads reads;
        Spawner spawner;
        std::atomic<int> runs = 0;
        std::promise<void> release;
        auto released = release.get_future().share();
        auto operation = [&]() -> Result<models::ProjectDetail> {
            ++runs;
            released.wait();
            if (fails)
                return AppError::other("项目根目录不可读");
            return detail_named("first");
        };
        auto first = std::async(std::launch::async, [&] { return reads.read("p1", operation, spawner.spawn()); });
        wait_until([&] { return reads.active() == 1; }, "one running read");
        auto second = std::async(std::launch::async, [&] { return reads.read("p1", operation, spawner.spawn()); });
        // The count includes the request that started the read, so 2 means both wait. Releasing
        // earlier could let the first read end and the second request start its own, making runs
        // 2.
        wait_until([&] { return reads.waiting("p1") == 2; }, "two waiting requests");
        release.set_value();

        auto a = first.get();
        auto b = second.get();
        EXPECT_EQ(runs.load(), 1);
        EXPECT_EQ(reads.active(), 0u);
        if (fails) {
            EXPECT_ERROR_TEXT(a, "项目根目录不可读");
            EXPECT_ERROR_TEXT(b, "项目根目录不可读");
        } else {
            ASSERT_OK(a);
            ASSERT_OK(b);
            EXPECT_EQ(a->get(), b->get());   // one shared detail
            EXPECT_EQ((*a)->project.name, "first");
        }
    }
}

TEST(ProjectDetailReads, AFifthProjectIsRefusedUntilOneOfFourReadsEnds)
{
    Reads reads;
    Spawner spawner;
    std::vector<std::promise<void>> gates(4);
    std::vector<std::future<Result<Reads::SharedDetail>>> pending;
    for (int i = 0; i < 4; ++i) {
        // A shared_future can be copied into the nested lambdas; a plain future could only be
        // moved.
        auto released = gates[i].get_future().share();
        pending.push_back(std::async(std::launch::async, [&, i, released] {
            return reads.read("p" + std::to_string(i), [released, i]() -> Result<models::ProjectDetail> {
                released.wait();
                return detail_named(std::to_string(i));
            }, spawner.spawn());
        }));
    }
    wait_until([&] { return reads.active() == 4; }, "four running reads");
    EXPECT_ERROR_TEXT(reads.read("p4", [] { return Result<models::ProjectDetail>(detail_named("x")); }, spawner.spawn()),
                      "已有多个项目正在读取，请稍后重新检查");

    gates[2].set_value();
    // Once this answer is back the active count is down to three, so p4 is accepted while reads 0,
    // 1 and 3 are still blocked.
    ASSERT_OK(pending[2].get());
    auto fifth = reads.read("p4", [] { return Result<models::ProjectDetail>(detail_named("4")); }, spawner.spawn());
    ASSERT_OK(fifth);
    EXPECT_EQ((*fifth)->project.name, "4");
    for (int i : {0, 1, 3})
        gates[i].set_value();
    for (int i : {0, 1, 3})
        EXPECT_OK(pending[i].get());
}

TEST(ProjectDetailReads, AbnormalEndsAndUnrunJobsAnswerEveryWaiter)
{
    Reads reads;
    Spawner spawner;
    auto thrown = reads.read("p1", []() -> Result<models::ProjectDetail> { throw std::runtime_error("boom"); },
                             spawner.spawn());
    EXPECT_ERROR_TEXT(thrown, "后台项目读取异常结束：boom");

    // An executor that drops the job without running it.
    auto dropped = reads.read("p1", [] { return Result<models::ProjectDetail>(detail_named("never")); },
                              [](std::function<void()>) {});
    // The executor returned with the job destroyed unrun, so the answer cannot come from the
    // operation.
    EXPECT_ERROR_TEXT(dropped, "项目读取已结束但未返回结果，请重新检查");
    EXPECT_EQ(reads.active(), 0u);

    // Results are not kept: the next request reads again.
    int runs = 0;
    for (int i = 0; i < 2; ++i)
        ASSERT_OK(reads.read("p1", [&] { ++runs; return Result<models::ProjectDetail>(detail_named("n")); },
                             spawner.spawn()));
    EXPECT_EQ(runs, 2);
}

// A read that stalls (its walk waits on a share that stopped answering) does not hold the requests
// that wait for it: each answers after its limit, the read goes on, and a request made once the
// share answers again joins that same read and gets its outcome.
TEST(ProjectDetailReads, ARequestWaitsForAStalledReadOnlyItsLimit)
{
    Reads reads;
    Spawner spawner;
    std::promise<void> share_back;
    auto back = share_back.get_future().share();
    std::atomic<int> runs = 0;
    auto stalled = [back, &runs]() -> Result<models::ProjectDetail> {
        ++runs;
        back.wait();
        return detail_named("late");
    };
    // The second pass joins the read the first one left stalled, as the final run count of 1
    // confirms. The 200 ms limit appears as 1 second in the message.
    for (int i = 0; i < 2; ++i)
        EXPECT_ERROR_TEXT(reads.read("p1", stalled, spawner.spawn(), 200ms), "项目目录在 1 秒内没有读完，请稍后重新检查");
    EXPECT_EQ(reads.active(), 1u) << "the stalled read goes on";

    auto joined = std::async(std::launch::async, [&] { return reads.read("p1", stalled, spawner.spawn()); });
    // The count is 1, not 3: the two requests that timed out no longer count as waiting.
    wait_until([&] { return reads.waiting("p1") == 1; }, "one waiting request");
    share_back.set_value();
    auto answer = joined.get();
    ASSERT_OK(answer);
    EXPECT_EQ((*answer)->project.name, "late");
    EXPECT_EQ(runs.load(), 1);
}

}  // namespace
