#include "store/legacy/install_without_overwrite.hpp"

#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvarin::store::legacy {

namespace {

using platform::sys;

constexpr std::size_t kCompareChunk = 64 * 1024;

Result<std::size_t> read_at(int fd, char* buffer, std::size_t size, off_t offset)
{
    for (;;) {
        ssize_t got = sys().pread(fd, buffer, size, offset);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            return AppError::io(errno);
    }
}

// Fills `buffer` as far as the file goes; answers how much was read (short only at the end).
Result<std::size_t> read_full_chunk(int fd, char* buffer, std::size_t size, off_t offset)
{
    std::size_t filled = 0;
    while (filled < size) {
        auto got = TRY(read_at(fd, buffer + filled, size - filled, offset + static_cast<off_t>(filled)));
        if (got == 0)
            break;
        filled += got;
    }
    return filled;
}

Result<void> link_flushed(int dir, const std::string& temp_name, const std::string& final_name)
{
    auto temp = TRY(platform::open_at(dir, temp_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // Before the link: once the final name exists it must never stand for fewer bytes than were
    // written, or a crash could leave an empty catalogue where the user's projects were.
    TRY(platform::full_sync(temp.get()));
    if (sys().linkat(dir, temp_name.c_str(), dir, final_name.c_str(), 0) == 0)
        return {};
    if (errno != EEXIST)
        return AppError::io(errno);
    // Someone put a file there after we looked (or an earlier run of ours did): it counts as
    // installed only when it already holds what we were about to install.
    auto existing = TRY(platform::open_at(dir, final_name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!TRY(same_contents(temp.get(), existing.get())))
        return AppError::migration_conflict(fmt::format("{} 已在新目录存在且内容不同", final_name));
    return {};
}

}  // namespace

Result<bool> same_contents(int a, int b)
{
    struct stat first {}, second {};
    if (sys().fstat(a, &first) != 0 || sys().fstat(b, &second) != 0)
        return AppError::io(errno);
    if (S_ISDIR(first.st_mode) || S_ISDIR(second.st_mode))
        return AppError::io(EISDIR);
    if (S_ISREG(first.st_mode) && S_ISREG(second.st_mode) && first.st_size != second.st_size)
        return false;
    std::array<char, kCompareChunk> left{}, right{};
    for (off_t offset = 0;;) {
        auto got_left = TRY(read_full_chunk(a, left.data(), left.size(), offset));
        auto got_right = TRY(read_full_chunk(b, right.data(), right.size(), offset));
        if (got_left != got_right || std::memcmp(left.data(), right.data(), got_left) != 0)
            return false;
        if (got_left < left.size())
            return true;
        offset += static_cast<off_t>(got_left);
    }
}

Result<void> install_without_overwrite(int dir, const std::string& temp_name, const std::string& final_name)
{
    auto installed = link_flushed(dir, temp_name, final_name);
    Result<void> removed;
    if (sys().unlinkat(dir, temp_name.c_str(), 0) != 0)
        removed = AppError::io(errno);
    TRY(installed);
    TRY(removed);
    // The new name is durable only once its directory is.
    return platform::full_sync(dir);
}

}  // namespace kelvarin::store::legacy
