#include "tasks/detached_thread.hpp"

#include "support/test_support.hpp"

#include <array>
#include <future>
#include <pthread.h>

using namespace kelvarin;

namespace {

std::string current_thread_name()
{
    std::array<char, 16> name{};
    pthread_getname_np(pthread_self(), name.data(), name.size());
    return name.data();
}

// The body's view of its own thread: which name it carries.
std::string name_seen_by_body(std::string requested)
{
    std::promise<std::string> seen;
    auto answer = seen.get_future();
    auto started = tasks::start_detached_thread(std::move(requested),
                                                [&seen] { seen.set_value(current_thread_name()); });
    EXPECT_OK(started);
    return answer.get();
}

TEST(DetachedThread, RunsTheBodyUnderTheNameAskedForOrTheInheritedOne)
{
    // Linux keeps 15 bytes of a name: an attempt id is cut there.
    EXPECT_EQ(name_seen_by_body("nas-3f2a9c1e-0000-4000-8000-000000000001"), "nas-3f2a9c1e-00");
    EXPECT_EQ(name_seen_by_body(""), current_thread_name());
}

}  // namespace
