/*
 * Opens, reads and creates files below a directory by descending one name at a time, each open
 * relative to the descriptor of the directory before it. A relative path is split on '/', all
 * names but the last are walked as directories, and the last is opened, created or left to the
 * caller. Descriptors are owned by UniqueFd, so an early return on error closes what was opened so
 * far. Decisions about a file's type, size or identity rest on device, inode and mode, not on its
 * path.
 */
#include "core/fs/anchored_files.hpp"

#include "core/fs/directory_open_flags.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/fs/path_rules.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace kelvarin::core {

using platform::sys;
using platform::UniqueFd;

namespace {

constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
// Names go to the system as C strings, which end at the first NUL: "a\0b" would open "a".
Result<void> refuse_nul(std::string_view name, std::string_view label)
{
    if (name.find('\0') != std::string_view::npos)
        return path_rule_violation(label, "含有空字节");
    return {};
}

Result<UniqueFd> open_checked(int dir, const char* name, int flags, std::string_view label)
{
    auto opened = platform::open_at(dir, name, flags);
    if (opened.is_error())
        return unsafe_open_error(opened.error().os_error(), label);
    return opened;
}

Result<UniqueFd> open_name(int dir, const std::string& name, int flags, std::string_view label)
{
    TRY(refuse_nul(name, label));
    return open_checked(dir, name.c_str(), flags, label);
}

// Opens each of `names` as a directory beneath the previous one, closing every parent as soon
// as its child is open.
Result<UniqueFd> walk_directories(UniqueFd dir, std::span<const std::string> names, int extra_flags,
                                  std::string_view label)
{
    // The child is opened before the assignment replaces, and thereby closes, its parent.
    for (const auto& name : names)
        dir = TRY(open_name(dir.get(), name, kDirectoryOpenFlags | extra_flags, label));
    return dir;
}

}  // namespace

// Always gives at least one name, so callers may take back() and size() - 1 without a check. Empty
// parts are kept: "a//b" gives "a", "" and "b", and an empty text gives one empty name.
std::vector<std::string> split_relative_path(std::string_view rel)
{
    std::vector<std::string> names;
    for (;;) {
        auto slash = rel.find('/');
        names.emplace_back(rel.substr(0, slash));
        if (slash == std::string_view::npos)
            return names;
        rel.remove_prefix(slash + 1);
    }
}

Result<FileIdentity> identity_of(int fd)
{
    struct stat info {};
    if (sys().fstat(fd, &info) != 0)
        return AppError::io(errno);
    return FileIdentity{info.st_dev, info.st_ino};
}

Result<UniqueFd> open_directory_no_follow(const std::filesystem::path& path, std::string_view label)
{
    return open_checked(AT_FDCWD, path.c_str(), kDirectoryOpenFlags, label);
}

Result<UniqueFd> open_relative_directory(int dir, std::span<const std::string> names, std::string_view label)
{
    // The walk closes the descriptor it starts from, so it gets a duplicate and the caller's stays
    // open. The lowest number allowed is 3, which keeps clear of the standard streams.
    int duplicate = ::fcntl(dir, F_DUPFD_CLOEXEC, 3);
    if (duplicate < 0)
        return AppError::io(errno);
    return walk_directories(UniqueFd(duplicate), names, 0, label);
}

Result<UniqueFd> open_file_beneath(const std::filesystem::path& root, std::string_view rel, std::string_view label)
{
    // Only the verdict on `rel` is used. The joined path is dropped, because opening it in one
    // call would follow links in its middle directories.
    TRY(checked_join(root, rel, label));
    auto names = split_relative_path(rel);
    auto top = TRY(open_directory_no_follow(root, label));
    auto parent = TRY(walk_directories(std::move(top), std::span(names).first(names.size() - 1), O_NONBLOCK, label));
    return open_name(parent.get(), names.back(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, label);
}

Result<std::optional<std::string>> read_small_file_beneath(const std::filesystem::path& dir, std::string_view rel,
                                                           std::string_view label, std::size_t limit)
{
    auto joined = dir / std::string(rel);
    struct stat info {};
    // Only an entry missing at this look counts as "does not exist". If it vanishes before the
    // open below, the caller gets an error, not nullopt.
    if (sys().fstatat(AT_FDCWD, joined.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        return AppError::io(errno);
    }
    auto not_safe = [&] { return AppError::other(std::string(label) + "不是安全的普通文件"); };
    auto too_large = [&] { return AppError::other(std::string(label) + "异常过大"); };
    if (!S_ISREG(info.st_mode))
        return not_safe();
    if (static_cast<std::size_t>(info.st_size) > limit)
        return too_large();

    auto file = TRY(open_file_beneath(dir, rel, label));
    // The entry may have been swapped between the look and the open; judge what was opened.
    if (sys().fstat(file.get(), &info) != 0)
        return AppError::io(errno);
    if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > limit)
        return not_safe();

    // One byte more than the limit tells a file that grew after the fstat from one that fits.
    auto bytes = TRY(read_from_start(file.get(), limit + 1));
    if (bytes.size() > limit)
        return too_large();
    return std::optional<std::string>(std::move(bytes));
}

Result<std::string> read_from_start(int fd, std::size_t max)
{
    // The buffer grows with what the file holds: a limit guards against absurd files, and a buffer
    // of the limit's size (32 MiB for the presets) would be zero-filled at every read of a few KiB.
    constexpr std::size_t kFirstChunk = 64 * 1024;
    std::string bytes;
    std::size_t size = std::min(max, kFirstChunk);
    std::size_t done = 0;
    for (;;) {
        bytes.resize(size);
        done += TRY(platform::read_full_at(fd, bytes.data() + done, size - done, static_cast<off_t>(done)));
        if (done < size || size == max)
            break;
        // Doubles until the limit is near: with max 200000 the sizes are 65536, 131072 and 200000.
        // Comparing max - size avoids overflow in size * 2.
        size = max - size > size ? size * 2 : max;
    }
    // Cuts off the zero-filled tail that the file did not reach.
    bytes.resize(done);
    return bytes;
}

Result<UniqueFd> open_parent_beneath(const std::filesystem::path& root, std::string_view rel, std::string_view label)
{
    auto names = split_relative_path(rel);
    auto top = TRY(open_directory_no_follow(root, label));
    auto parent = TRY(walk_directories(std::move(top), std::span(names).first(names.size() - 1), 0, label));
    // The walk checks just the names it opens, so the last one is checked here for the caller, who
    // will use it as a C string.
    TRY(refuse_nul(names.back(), label));
    return parent;
}

Result<NewFileBeneath> create_new_file_beneath(const std::filesystem::path& root, std::string_view rel,
                                               std::string_view label, mode_t mode)
{
    auto parent = TRY(open_parent_beneath(root, rel, label));
    // Created relative to the descriptor just walked to, so renaming or swapping a directory on
    // the path meanwhile cannot redirect the new file. The parent is handed back along with it.
    auto file = TRY(create_exclusive_at(parent.get(), split_relative_path(rel).back(), mode));
    return NewFileBeneath{std::move(file), std::move(parent)};
}

Result<UniqueFd> create_exclusive_at(int dir, const std::string& name, mode_t mode)
{
    return platform::open_at(dir, name.c_str(), kNewFileFlags, mode);
}

// Compares the device too, since inode numbers are unique only within one file system.
Result<bool> same_directory_identity(int a, int b)
{
    auto first = TRY(identity_of(a));
    auto second = TRY(identity_of(b));
    return first == second;
}

void remove_temporary_if_same(int dir, const std::string& name, FileIdentity identity)
{
    struct stat info {};
    // Looks at the entry itself: a link pointing to the expected file is not a regular file here
    // and stays.
    if (sys().fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (S_ISREG(info.st_mode) && FileIdentity{info.st_dev, info.st_ino} == identity)
        (void)sys().unlinkat(dir, name.c_str(), 0);
}

}  // namespace kelvarin::core
