#pragma once
// Lowers the process's descriptor limit for one test: the soft RLIMIT_NOFILE leaves `spare`
// descriptors free below it, and the old limit comes back when the object dies.
// Proves that a walk keeps a bounded number of descriptors open, however deep the tree.

#include <sys/resource.h>

namespace kelvarin::testing {

class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t spare);
    ~DescriptorLimit();
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit old_{};
};

}  // namespace kelvarin::testing
