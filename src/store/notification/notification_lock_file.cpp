/*
 * Opens a lock file, checks what was opened and polls for its exclusive flock until a deadline.
 * The descriptor is owned from the open onwards, so each error return closes it, while success
 * moves it into the returned holder.
 */
#include "store/notification/notification_lock_file.hpp"

#include "platform/files/file_calls.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

namespace kelvarin::store {

namespace {
constexpr auto kLockDeadline = std::chrono::milliseconds(250);
constexpr auto kLockRetryPause = std::chrono::milliseconds(2);
}  // namespace

Result<HeldLockFile> lock_file_at(int dir, const std::string& name, std::string_view not_plain_text)
{
    auto fd = TRY(platform::open_at(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat status {};
    if (platform::sys().fstat(fd.get(), &status) != 0)
        return AppError::io(errno);
    // A second link would let another path share the lock's identity without us noticing.
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1)
        return platform::io_error(platform::IoKind::InvalidData, std::string(not_plain_text));

    const auto deadline = std::chrono::steady_clock::now() + kLockDeadline;
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            return HeldLockFile(std::move(fd));
        const int error = errno;
        // An interrupted call says nothing about the lock, so it is repeated at once without a
        // pause.
        if (error == EINTR)
            continue;
        if (error != EWOULDBLOCK)
            return AppError::io(error);
        // Checked only after a failed try, so the lock is tried at least once however late the
        // thread runs.
        if (std::chrono::steady_clock::now() >= deadline)
            return AppError::io(error);
        std::this_thread::sleep_for(kLockRetryPause);
    }
}

}  // namespace kelvarin::store
