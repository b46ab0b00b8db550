/*
 * Reads the identity through the guard's open descriptor, not a path, so it describes the pinned
 * directory even if another now has its name.
 */
#include "core/ownership/transfer_identity.hpp"

#include "platform/syscalls.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace kelvarin::core {

Result<Identity> transfer_identity(const StableDirectoryGuard& guard)
{
    struct stat info {};
    if (platform::sys().fstat(guard.fd(), &info) != 0)
        return AppError::io(errno);
    if (!S_ISDIR(info.st_mode))
        return AppError::other(guard.label() + "不再是目录");
    unsigned __int128 modified = 0;
    // Cast to unsigned, a negative tv_sec would wrap to a huge number; 2 s and 5 ns give
    // 2000000005.
    if (info.st_mtim.tv_sec >= 0)
        modified = static_cast<unsigned __int128>(info.st_mtim.tv_sec) * 1'000'000'000u +
                   static_cast<unsigned __int128>(info.st_mtim.tv_nsec);
    return Identity{info.st_dev, static_cast<std::uint64_t>(info.st_ino), 0, modified, true};
}

}  // namespace kelvarin::core
