#include "platform/descriptor_limit.hpp"

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kelvarin::platform {

namespace {

// Grows the process's descriptor table to `size` entries at once, by one descriptor duplicated to
// the top and closed again (the table never shrinks). Grown later, as descriptors are opened, it
// doubles several times, and in a process with more than one thread each growth waits for every
// CPU to pass a quiescent point (an RCU grace period, milliseconds) on the thread that opens: a
// deep tree's first batch of folders paid tens of milliseconds so.
void grow_descriptor_table(rlim_t size)
{
    if (size == 0)
        return;
    const int probe = ::open("/", O_PATH | O_CLOEXEC);
    if (probe < 0)
        return;
    const int top = ::fcntl(probe, F_DUPFD_CLOEXEC, static_cast<int>(size - 1));
    if (top >= 0)
        ::close(top);
    ::close(probe);
}

}  // namespace

void raise_descriptor_limit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return;
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, kWantedDescriptors);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)   // refused: the usual limit and batches stay
            (void)::getrlimit(RLIMIT_NOFILE, &limit);
    }
    grow_descriptor_table(std::min<rlim_t>(limit.rlim_cur, kWantedDescriptors));
}

std::size_t descriptor_limit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace kelvarin::platform
