/*
 * Turns file system calls into functions that answer a value or an error built from errno. The
 * loops repeat a call that a signal interrupted, while open_at passes an interruption on to its
 * caller. Flushing a folder can pass from full_sync to full_sync_filesystem, both reads share one
 * loop in fill, and the attribute functions build their kernel name with xattr_name. No state is
 * kept between calls beyond what the descriptor itself carries, such as its position.
 */
#include "platform/files/file_calls.hpp"

#include "platform/syscalls.hpp"
#include "platform/volumes/filesystem_type.hpp"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace kelvarin::platform {

Result<UniqueFd> open_at(int dir, const char* name, int flags, mode_t mode)
{
    int fd = sys().openat(dir, name, flags, mode);
    if (fd >= 0)
        return UniqueFd(fd);
    // Saved at once, since the fstatat below can overwrite errno. If that look fails or finds no
    // link, the first error stands.
    int error = errno;
    if (error == ENOTDIR && (flags & O_NOFOLLOW) && (flags & O_DIRECTORY)) {
        struct stat info {};
        if (sys().fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
            error = ELOOP;
    }
    return AppError::io(error);
}

namespace {

// Classic HFS has no fsync for folders: the kernel answers EINVAL, its "not supported", for every
// one. A folder's entries there are written back by the flush of its file system, and its files'
// contents by their own fsyncs.
bool folder_without_own_flush(int fd)
{
    struct stat info {};
    if (sys().fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // A type that cannot be read counts as "no", so full_sync then reports the EINVAL it got
    // instead of flushing a whole file system on a guess.
    auto type = filesystem_type_name(fd);
    return !type.is_error() && !has_folder_fsync(*type);
}

}  // namespace

Result<void> full_sync(int fd)
{
    while (sys().fsync(fd) != 0) {
        if (errno == EINTR)
            continue;
        // Kept in a local because folder_without_own_flush makes system calls of its own, which
        // can change errno before it is reported.
        const int failed = errno;
        if (failed == EINVAL && folder_without_own_flush(fd))
            return full_sync_filesystem(fd);
        return AppError::io(failed);
    }
    return {};
}

Result<void> full_sync_filesystem(int fd)
{
    while (sys().syncfs(fd) != 0) {
        if (errno != EINTR)
            return AppError::io(errno);
    }
    return {};
}

Result<void> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = sys().write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return AppError::io(errno);
        }
        if (written == 0)
            return AppError::io(EIO);   // a device that accepts nothing would loop forever
        // After a short write the view starts at the first unwritten byte: if 4 of 10 bytes were
        // taken, the next call offers the remaining 6. An empty `bytes` makes no call at all.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

namespace {

// Fills `buffer` through `read_some(into, wanted, done)` until it is full or the file ends.
template <typename ReadSome>
Result<std::size_t> fill(void* buffer, std::size_t size, ReadSome read_some)
{
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = read_some(bytes + done, size - done, done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return AppError::io(errno);
        }
        // Zero means the end of the file, which is no error here: the shorter count is the answer,
        // so a caller that needs the full size must compare.
        if (got == 0)
            break;
        // With a size of 100 and a first read of 60, the next call gets `bytes + 60`, a wanted
        // count of 40 and a done count of 60.
        done += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace

Result<std::size_t> read_full(int fd, void* buffer, std::size_t size)
{
    // The done count goes unused because read moves the descriptor's position itself.
    return fill(buffer, size, [fd](char* into, std::size_t wanted, std::size_t) { return sys().read(fd, into, wanted); });
}

Result<std::size_t> read_full_at(int fd, void* buffer, std::size_t size, off_t offset)
{
    return fill(buffer, size, [fd, offset](char* into, std::size_t wanted, std::size_t done) {
        // pread leaves the position alone, so progress has to be added by hand: from offset 4096
        // with 60 bytes done, the next read starts at 4156.
        return sys().pread(fd, into, wanted, offset + static_cast<off_t>(done));
    });
}

Result<NoReplaceRename> rename_no_replace(int from_dir, const char* from, int to_dir, const char* to)
{
    while (sys().renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)
            return NoReplaceRename::Unsupported;
        return AppError::io(errno);
    }
    return NoReplaceRename::Renamed;
}

std::string xattr_name(std::string_view name) { return "user." + std::string(name); }

Result<std::optional<std::string>> get_xattr(int fd, std::string_view name)
{
    auto full = xattr_name(name);
    for (;;) {
        // A null buffer of size zero only asks for the value's length. The value can change before
        // the second call, which is why both calls sit in one loop that starts over with a new
        // measurement.
        ssize_t size = sys().fgetxattr(fd, full.c_str(), nullptr, 0);
        if (size < 0) {
            if (errno == ENODATA)
                return std::optional<std::string>{};
            if (errno == EINTR)
                continue;
            return AppError::io(errno);
        }
        std::string value(static_cast<std::size_t>(size), '\0');
        ssize_t got = sys().fgetxattr(fd, full.c_str(), value.data(), value.size());
        if (got < 0) {
            if (errno == ERANGE || errno == EINTR)
                continue;   // grew between the two calls
            if (errno == ENODATA)
                return std::optional<std::string>{};
            return AppError::io(errno);
        }
        // The value may have shrunk since it was measured: 10 bytes expected and 6 received leaves
        // 6, without trailing zero bytes.
        value.resize(static_cast<std::size_t>(got));
        return std::optional<std::string>(std::move(value));
    }
}

Result<void> set_xattr(int fd, std::string_view name, std::string_view value, XattrMode mode)
{
    // Create fails with EEXIST when the attribute is present, Replace with ENODATA when it is
    // absent; zero accepts either case.
    int flags = mode == XattrMode::Create ? XATTR_CREATE : mode == XattrMode::Replace ? XATTR_REPLACE : 0;
    auto full = xattr_name(name);
    while (sys().fsetxattr(fd, full.c_str(), value.data(), value.size(), flags) != 0) {
        if (errno != EINTR)
            return AppError::io(errno);
    }
    return {};
}

Result<bool> remove_xattr(int fd, std::string_view name)
{
    auto full = xattr_name(name);
    while (sys().fremovexattr(fd, full.c_str()) != 0) {
        if (errno == ENODATA)
            return false;
        if (errno != EINTR)
            return AppError::io(errno);
    }
    return true;
}

}  // namespace kelvarin::platform
