#include "core/pipeline/stream/writer_crew.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

using kelvarin::core::pipeline::WriterCrew;

namespace {

TEST(WriterCrew, AFinishedThreadTakesTheNextJobAndBusyOnesAreNeverShared)
{
    WriterCrew crew;
    std::thread::id first;
    crew.start([&] { first = std::this_thread::get_id(); })->wait();
    std::thread::id again;
    crew.start([&] { again = std::this_thread::get_id(); })->wait();
    EXPECT_EQ(again, first) << "a finished thread is reused";
    EXPECT_NE(first, std::this_thread::get_id());

    // Two writers of one file run at once: each needs a thread of its own, or the second would
    // wait for the first while the reader feeds both.
    std::latch both_running(2);
    std::thread::id a, b;
    auto job_a = crew.start([&] { a = std::this_thread::get_id(); both_running.arrive_and_wait(); });
    auto job_b = crew.start([&] { b = std::this_thread::get_id(); both_running.arrive_and_wait(); });
    job_a->wait();
    job_b->wait();
    EXPECT_NE(a, b);
}

}  // namespace
