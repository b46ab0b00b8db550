#include "support/descriptor_limit.hpp"

#include <filesystem>
#include <stdexcept>

namespace kelvarin::testing {

namespace {

// The highest descriptor open now: a lower limit would refuse nothing already open, but every
// new descriptor is numbered below the limit.
rlim_t highest_open_descriptor()
{
    rlim_t highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max<rlim_t>(highest, std::stoul(entry.path().filename().string()));
    return highest;
}

}  // namespace

DescriptorLimit::DescriptorLimit(rlim_t spare)
{
    if (::getrlimit(RLIMIT_NOFILE, &old_) != 0)
        throw std::runtime_error("getrlimit failed");
    rlimit lowered = old_;
    lowered.rlim_cur = highest_open_descriptor() + 1 + spare;
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
        throw std::runtime_error("setrlimit failed");
}

DescriptorLimit::~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }

}  // namespace kelvarin::testing
