// A launch that meets the running program on its way out: it is told so, waits for the program to
// let go of the lock, and then starts as the first launch, instead of being handed over to a
// program that is ending (which used to end the launch silently).

#include "shell/single_instance.hpp"

#include "support/environment_override.hpp"
#include "support/test_support.hpp"

#include <future>
#include <unistd.h>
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

    auto told = std::make_shared<std::promise<std::pair<pid_t, std::string>>>();
    auto later = std::async(std::launch::async, [&dir, told] {
        return shell::SingleInstance::acquire(dir.path(), dir.path(), "com.kelvarin.test",
                                              [told](pid_t pid, std::string_view reason) {
                                                  told->set_value({pid, std::string(reason)});
                                              });
    });
    ASSERT_EQ(asked->get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the later launch never asked the running program";
    auto notice = told->get_future();
    ASSERT_EQ(notice.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the launch was not told";
    EXPECT_EQ(notice.get(), std::make_pair(::getpid(), std::string("it is quitting")));
    // The program on its way out lets go of the lock and the socket.
    first->instance.reset();

    ASSERT_EQ(later.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the later launch did not start";
    auto started = later.get();
    ASSERT_OK(started);
    EXPECT_TRUE(started->instance) << "the later launch starts as the first one";
    EXPECT_FALSE(started->handed_over);
}

// A runtime folder whose path leaves no room for the socket's name is passed over for the data
// directory, where a later launch finds the program and is handed over.
TEST(SingleInstance, ARuntimeFolderTooLongForTheSocketLeavesItInTheDataDirectory)
{
    kelvarin::testing::TempDir dir;
    const auto data = dir.path() / "data";
    const auto long_runtime = dir.path() / std::string(120, 'r');
    std::filesystem::create_directories(long_runtime);
    std::filesystem::permissions(long_runtime, std::filesystem::perms::owner_all);
    kelvarin::testing::EnvironmentOverride runtime("XDG_RUNTIME_DIR", long_runtime.string());
    const auto socket_directory = shell::single_instance_socket_directory(data, "com.kelvarin.test");
    EXPECT_EQ(socket_directory, data);

    auto first = shell::SingleInstance::acquire(data, socket_directory, "com.kelvarin.test");
    ASSERT_OK(first);
    ASSERT_TRUE(first->instance);
    ASSERT_OK(first->instance->serve([]() -> std::optional<std::string> { return std::string(); },   // shown
                                     [] { return std::string(); }));
    auto later = shell::SingleInstance::acquire(data, shell::single_instance_socket_directory(data, "com.kelvarin.test"),
                                                "com.kelvarin.test");
    ASSERT_OK(later);
    EXPECT_FALSE(later->instance);
    EXPECT_TRUE(later->handed_over);
}

}  // namespace
