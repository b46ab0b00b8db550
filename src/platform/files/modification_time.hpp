#pragma once
// Setting an open file's modification time to the nanosecond while its access time stays what it
// is. The access time is passed as read rather than left out: libfuse 2 clients that only
// implement utime (smbnetfs) silently drop a change that leaves one of the two times out.

#include "result.hpp"

#include <cstdint>

namespace kelvarin::platform {

Result<void> set_modification_time(int fd, std::int64_t seconds, std::uint32_t nanos);

}  // namespace kelvarin::platform
