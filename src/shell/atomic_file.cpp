/*
 * Writes new content beside a file and renames it into place. The folder is opened first, and the
 * temporary file, the rename, the clean-up and the last flush all go through that one descriptor.
 * When a step up to the rename fails, the temporary file is unlinked and the old one keeps its
 * name.
 */
#include "shell/atomic_file.hpp"

#include "core/uuid.hpp"
#include "platform/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kelvarin::shell {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes once; the result tells whether the kernel reported a late write error.
    Result<void> close()
    {
        // Forgotten before the call, so the destructor cannot close the same number again after
        // another thread has been given it.
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR)
            return AppError::io(errno);
        return {};
    }

private:
    int fd_;
};

Result<void> write_all(int fd, std::string_view content)
{
    while (!content.empty()) {
        auto written = platform::sys().write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return AppError::io(errno);
        }
        // A write may take only part: after 3 of 10 bytes, the next round offers the remaining 7.
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

Result<void> replace_file_atomically(const std::filesystem::path& file, std::string_view content, mode_t mode)
{
    auto folder_path = file.parent_path();
    Fd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return AppError::io(errno);
    auto temporary = "." + file.filename().string() + ".tmp-" + core::Uuid::random_v4().simple();
    Fd out(platform::sys().openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (out.get() < 0)
        return AppError::io(errno);
    auto written = [&]() -> Result<void> {
        TRY(write_all(out.get(), content));
        TRY(platform::full_sync(out.get()));
        TRY(out.close());
        if (platform::sys().renameat2(folder.get(), temporary.c_str(), folder.get(), file.filename().c_str(), 0) != 0)
            return AppError::io(errno);
        return {};
    }();
    if (written.is_error()) {
        platform::sys().unlinkat(folder.get(), temporary.c_str(), 0);
        return written;
    }
    // The new file already has its name here, so an error means only that the rename may not
    // survive a crash.
    return platform::full_sync(folder.get());
}

}  // namespace kelvarin::shell
