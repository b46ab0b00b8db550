/*
 * Turns a set cancel flag into an ordinary Io failure, so callers unwind as usual.
 */
#include "core/nas/cancellation.hpp"

#include "core/nas/descriptors.hpp"

namespace kelvarin::core::nas {

Result<void> check_cancel(const Cancel& cancel)
{
    if (cancel.is_set())
        return io_failure(platform::IoKind::Other, std::string(kCancelledText));
    return {};
}

}  // namespace kelvarin::core::nas
