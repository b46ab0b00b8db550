// A launch that meets the running program on its way out: it is told so, waits for the program to
// let go of the lock, and then starts as the first launch, instead of being handed over to a
// program that is ending (which used to end the launch silently).

#include "shell/single_instance.hpp"

#include "support/test_support.hpp"

#include <future>
#include <gtest/gtest.h>

using namespace kelvarin;

namespace {

TEST(SingleInstance, ALaunchWhileTheProgramQuitsStartsOnceItHasLetGo)
{
    kelvarin::testing::TempDir dir;
    auto first = shell::SingleInstance::acquire(dir.path(), dir.path(), "com.kelvarin.test");
    ASSERT_OK(first);
    ASSERT_TRUE(first->instance);
    auto asked = std::make_shared<std::promise<void>>();
    ASSERT_OK(first->instance->serve(
        [asked]() -> std::optional<std::string> {
            asked->set_value();
            return std::nullopt;   // quitting: nothing to hand over
        },
        [] { return std::string("it is quitting"); }));

    auto later = std::async(std::launch::async, [&dir] {
        return shell::SingleInstance::acquire(dir.path(), dir.path(), "com.kelvarin.test");
    });
    ASSERT_EQ(asked->get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the later launch never asked the running program";
    // The program on its way out lets go of the lock and the socket.
    first->instance.reset();

    ASSERT_EQ(later.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the later launch did not start";
    auto started = later.get();
    ASSERT_OK(started);
    EXPECT_TRUE(started->instance) << "the later launch starts as the first one";
    EXPECT_FALSE(started->handed_over);
}

}  // namespace
