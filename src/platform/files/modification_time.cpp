/*
 * Reads the access time afresh, then hands it back together with the new modification time in a
 * single futimens call.
 */
#include "platform/files/modification_time.hpp"

#include "platform/files/current_status.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace kelvarin::platform {

Result<void> set_modification_time(int fd, std::int64_t seconds, std::uint32_t nanos)
{
    auto info = TRY(current_status(fd));
    // futimens expects the access time first and the modification time second.
    const struct timespec times[2] = {info.st_atim, {static_cast<time_t>(seconds), static_cast<long>(nanos)}};
    if (::futimens(fd, times) != 0)
        return AppError::io(errno);
    return {};
}

}  // namespace kelvarin::platform
