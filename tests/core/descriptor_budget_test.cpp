// The budgets a transfer sizes its batches from follow the descriptors the process may open, and
// the program raises its soft limit as far as it asks, never past the hard limit.

#include "core/descriptor_budget.hpp"
#include "platform/descriptor_limit.hpp"
#include "support/descriptor_limit.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvarin {
namespace {

rlimit current_limit()
{
    rlimit limit{};
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    return limit;
}

TEST(DescriptorBudget, TheUsualBudgetUnderTheUsualLimitAndMoreAsTheProcessMayOpenMore)
{
    struct Case {
        rlim_t limit;
        std::size_t budget;   // of a usual 512
    };
    const Case cases[] = {
        {1000, 512},                               // the usual limit
        {4096, 1024},                              // the usual budget per 2,048
        {5000, 1024},
        {8192, 2048},
        {platform::kWantedDescriptors, 4096},      // what the program asks for: eight times the usual
        {2 * platform::kWantedDescriptors, 4096},  // and no more beyond it
    };
    for (const auto& c : cases) {
        // The limit set is the descriptors open now and this many more; a hard limit below that
        // leaves the case untried.
        if (current_limit().rlim_max < c.limit + 1000)
            continue;
        testing::DescriptorLimit limit(c.limit);
        EXPECT_EQ(core::descriptor_budget(512), c.budget) << c.limit;
    }
    if (current_limit().rlim_max >= platform::kWantedDescriptors + 1000) {
        testing::DescriptorLimit raised(platform::kWantedDescriptors);
        EXPECT_EQ(core::share_per_destination(core::descriptor_budget(512), 4, 32), 1024u);
    }
}

TEST(DescriptorBudget, StartUpRaisesTheSoftLimitAsFarAsAskedAndNoFurther)
{
    const rlimit before = current_limit();
    struct Case {
        rlim_t soft;      // the soft limit before start-up
        rlim_t expected;  // after it
    };
    const rlim_t wanted = std::min<rlim_t>(before.rlim_max, platform::kWantedDescriptors);
    const Case cases[] = {
        {std::min<rlim_t>(before.rlim_max, 256), wanted},   // raised as far as the hard limit allows
        {before.rlim_max, before.rlim_max},                 // already higher: left as it is
    };
    for (const auto& c : cases) {
        rlimit set = before;
        set.rlim_cur = c.soft;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &set), 0);
        platform::raise_descriptor_limit();
        EXPECT_EQ(current_limit().rlim_cur, c.expected) << c.soft;
        EXPECT_EQ(current_limit().rlim_max, before.rlim_max);
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
}

// The size of this process's descriptor table ("FDSize" in /proc/self/status), read with system
// calls alone so a forked child may call it; 0 when it cannot be read.
long descriptor_table_size()
{
    char text[4096];
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const auto length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (length <= 0)
        return 0;
    text[length] = '\0';
    const char* field = std::strstr(text, "FDSize:");
    return field ? std::strtol(field + 7, nullptr, 10) : 0;
}

// Opening many descriptors later, with other threads running, grows the table a doubling at a time,
// each growth waiting for an RCU grace period: start-up grows it once, to what may be opened.
TEST(DescriptorBudget, StartUpGrowsTheDescriptorTableToWhatMayBeOpened)
{
    const rlimit before = current_limit();
    const rlim_t wanted = std::min<rlim_t>(before.rlim_max, platform::kWantedDescriptors);
    // A forked child starts with a table as small as the descriptors open here allow.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const long small = descriptor_table_size();
        if (small <= 0 || static_cast<rlim_t>(small) >= wanted)
            ::_exit(2);   // nothing to show here
        platform::raise_descriptor_limit();
        ::_exit(static_cast<rlim_t>(descriptor_table_size()) >= wanted ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "the table is already as large as the limit";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the descriptor table was not grown at start-up";
}

}  // namespace
}  // namespace kelvarin
