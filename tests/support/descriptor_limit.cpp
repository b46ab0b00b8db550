#include "support/descriptor_limit.hpp"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace kelvarin::testing {

namespace {

std::vector<rlim_t> open_descriptors()
{
    std::vector<rlim_t> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        open.push_back(std::stoul(entry.path().filename().string()));
    std::sort(open.begin(), open.end());
    return open;
}

// The lowest limit below which `spare` numbers are free (`open` ascending): new descriptors are
// numbered below the limit, and what was open above it stays open but takes no room. So a test
// sees the same limit and the same room whatever its parent left open (a shell keeps 255 open).
rlim_t limit_with_room(const std::vector<rlim_t>& open, rlim_t spare)
{
    rlim_t limit = spare;
    for (const auto descriptor : open)
        if (descriptor < limit)
            ++limit;
    return limit;
}

}  // namespace

DescriptorLimit::DescriptorLimit(rlim_t spare)
{
    if (::getrlimit(RLIMIT_NOFILE, &old_) != 0)
        throw std::runtime_error("getrlimit failed");
    rlimit lowered = old_;
    lowered.rlim_cur = limit_with_room(open_descriptors(), spare);
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
        throw std::runtime_error("setrlimit failed");
}

DescriptorLimit::~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }

}  // namespace kelvarin::testing
