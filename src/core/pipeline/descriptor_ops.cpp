/*
 * Checks names, reduces paths to the part below a root, and opens, creates, identifies and removes
 * entries relative to an open directory descriptor. Descending one name at a time ties each step
 * to the directory already opened, not to a path that may change meanwhile.
 * `fixed_parent_and_name` joins the pieces: `path_below` gives the relative part, the name is
 * checked, and `open_directory_beneath` walks to the parent. Failed system calls carry their
 * errno, while refusals made here carry a `CopyIoKind` and a message.
 */
#include "core/pipeline/descriptor_ops.hpp"

#include "core/fs/anchored_files.hpp"
#include "core/pipeline/io_failure.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

namespace kelvarin::core::pipeline {

using platform::sys;
using platform::UniqueFd;

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

bool is_plain_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

bool has_only_normal_names(std::string_view relative)
{
    if (relative.empty())
        return true;
    // For "a/b" the pieces are "a" from 0 and "b" from 2. "/a", "a//b" and "a/" each yield an
    // empty piece and are refused.
    for (std::size_t start = 0;;) {
        const auto slash = relative.find('/', start);
        if (!is_plain_name(relative.substr(start, slash - start)))   // to the end when there is no "/"
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

bool has_only_normal_components(const std::filesystem::path& relative)
{
    if (relative.is_absolute())
        return false;
    // Iterating a path merges repeated separators, so "a//b" passes here though the text form
    // refuses it; "a/" ends in an empty component and fails in both.
    for (const auto& part : relative) {
        if (!is_plain_name(part.native()))
            return false;
    }
    return true;
}

namespace {

// Whether `text` holds only plain names between single separators: split into components it
// gives back its own text.
bool plainly_joined(std::string_view text)
{
    return !text.empty() && text.front() != '/' && text.back() != '/' && text.find("//") == std::string_view::npos;
}

}  // namespace

std::optional<std::filesystem::path> path_below(const std::filesystem::path& path, const std::filesystem::path& root)
{
    // Every file of a batch asks this at its publication and its notice: a root written plainly
    // and a path that continues it with plain names answer by their texts, without splitting both
    // into components. Anything else takes the walk below, which gives the same answer there.
    const std::string_view whole = path.native();
    // With root "/m/a", "/m/a/x/y" gives "x/y". "/m/ab/x" also starts with the root's text but has
    // no "/" at index 4, so it falls to the walk, which finds "ab" unequal to "a". The size test
    // sends an empty root and "/" to the walk as well.
    const std::string_view top = root.native();
    if (top.size() > 1 && top.back() != '/' && top.find("//") == std::string_view::npos && whole.size() > top.size() + 1 &&
        whole.starts_with(top) && whole[top.size()] == '/' && plainly_joined(whole.substr(top.size() + 1)))
        return std::filesystem::path(whole.substr(top.size() + 1));
    auto p = path.begin();
    // Components are compared as text: links and ".." are not resolved, so the result may still
    // contain ".." and callers must check its names. A path equal to the root gives an empty path,
    // not nullopt.
    for (auto r = root.begin(); r != root.end(); ++r) {
        if (r->empty())
            continue;   // a trailing separator of the root
        if (p == path.end() || *p != *r)
            return std::nullopt;
        ++p;
    }
    // Joined as text and made a path once: appending to a path splits it again at every name.
    std::string rest;
    for (; p != path.end(); ++p) {
        if (p->empty())
            continue;
        // With an empty root, an absolute path's first component is "/" itself, which needs no
        // second separator after it.
        if (!rest.empty() && rest.back() != '/')
            rest += '/';
        rest += p->native();
    }
    return std::filesystem::path(std::move(rest));
}

Result<UniqueFd> duplicate_descriptor(int fd)
{
    // Starting at 3 keeps the duplicate off the standard stream numbers even when one of those is
    // closed.
    int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (duplicate < 0)
        return AppError::io(errno);
    return UniqueFd(duplicate);
}

Result<UniqueFd> open_directory_at(int dirfd, const std::string& name)
{
    return platform::open_at(dirfd, name.c_str(), kDirectoryFlags);
}

Result<UniqueFd> open_directory_beneath(int dirfd, const std::filesystem::path& relative)
{
    // Starting from a duplicate leaves `dirfd` with the caller and gives an empty `relative` a
    // descriptor of its own to return.
    auto current = TRY(duplicate_descriptor(dirfd));
    // O_NOFOLLOW guards only the last component of an open, so each folder is opened separately to
    // have a link refused at any depth.
    for (const auto& part : relative) {
        if (!is_plain_name(part.native()))
            return io_failure(CopyIoKind::InvalidInput, "目的地父目录含有不安全路径组件");
        // `c_str()` would end at the NUL and open a different, shorter name.
        if (part.native().find('\0') != std::string::npos)
            return io_failure(CopyIoKind::InvalidInput, "目的地父目录名称含空字符");
        current = TRY(open_directory_at(current.get(), part.native()));
    }
    return current;
}

Result<UniqueFd> open_or_create_directory_at(int dirfd, const std::string& name, bool* made, ParentFlush flush,
                                             const std::function<Result<void>()>& before_making)
{
    if (made)
        *made = false;
    auto opened = open_directory_at(dirfd, name);
    // Only a missing name leads to creation. A link or a non-directory under that name stays an
    // error and is returned as it is.
    if (opened.is_error() && opened.error().os_error() == ENOENT) {
        if (before_making)
            TRY(before_making());
        // EEXIST means someone else made the entry after the first open. That is no failure, but
        // `made` stays false.
        if (sys().mkdirat(dirfd, name.c_str(), 0777) == 0) {
            // The new entry exists only in memory until its directory is flushed.
            if (flush == ParentFlush::Now)
                TRY(platform::full_sync(dirfd));
            if (made)
                *made = true;
        } else if (errno != EEXIST) {
            return AppError::io(errno);
        }
        // Opening again with the same flags also checks what won such a race: a link or a plain
        // file is refused here.
        opened = open_directory_at(dirfd, name);
    }
    return opened;
}

Result<UniqueFd> open_regular_at(int dirfd, const std::string& name)
{
    // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO; the type check on
    // the open descriptor then refuses it.
    auto file = TRY(platform::open_at(dirfd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (sys().fstat(file.get(), &info) != 0)
        return AppError::io(errno);
    if (!S_ISREG(info.st_mode))
        return io_failure(CopyIoKind::InvalidInput, "应用私有对象不是普通文件");
    return file;
}

Result<UniqueFd> open_regular_file_no_follow(const std::filesystem::path& path, bool writable)
{
    auto file = TRY(platform::open_at(AT_FDCWD, path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (sys().fstat(file.get(), &info) != 0)
        return AppError::io(errno);
    if (!S_ISREG(info.st_mode))
        return io_failure(CopyIoKind::InvalidInput, "ExFAT 事务对象不是普通文件");
    return file;
}

Result<FileIdentity> identity_at(int dirfd, const std::string& name)
{
    struct stat info {};
    if (sys().fstatat(dirfd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return AppError::io(errno);
    if (!S_ISREG(info.st_mode))
        return io_failure(CopyIoKind::InvalidInput, "ExFAT 事务对象已不是普通文件");
    return FileIdentity{info.st_dev, info.st_ino};
}

Result<void> unlink_private_record_at(int dirfd, const std::string& name, FileIdentity identity, RemovalFlush flush)
{
    // A different file now standing under the name is left alone, and a missing one returns the
    // lookup's error.
    auto found = TRY(identity_at(dirfd, name));
    if (found != identity)
        return io_failure(CopyIoKind::InvalidInput, "应用私有文件身份已改变");
    if (sys().unlinkat(dirfd, name.c_str(), 0) != 0)
        return AppError::io(errno);
    if (flush == RemovalFlush::NotNeeded)
        return {};
    return platform::full_sync(dirfd);
}

Result<std::pair<UniqueFd, std::string>> fixed_parent_and_name(const std::filesystem::path& root,
                                                               const std::filesystem::path& path)
{
    // For root "/m" and path "/m/a/b.mov" the relative part is "a/b.mov": "/m" is opened, then "a"
    // below it, and the result is the descriptor of "a" with "b.mov".
    auto relative = path_below(path, root);
    if (!relative)
        return io_failure(CopyIoKind::InvalidInput, "事务文件跳出目的地根目录");
    // Catches a path equal to the root, whose relative part is empty.
    if (!relative->has_filename())
        return io_failure(CopyIoKind::InvalidInput, "事务文件缺少父目录");
    auto name = relative->filename();
    if (!is_plain_name(name.native()))
        return io_failure(CopyIoKind::InvalidInput, "事务文件名无效");
    if (name.native().find('\0') != std::string::npos)
        return io_failure(CopyIoKind::InvalidInput, "事务文件名含空字节");
    auto top = TRY(platform::open_at(AT_FDCWD, root.c_str(), kDirectoryFlags));
    // A file directly in the root has an empty parent path, so the walk returns a duplicate of the
    // root's descriptor, which outlives `top`.
    auto parent = TRY(open_directory_beneath(top.get(), relative->parent_path()));
    return std::pair{std::move(parent), name.native()};
}

Result<UniqueFd> open_file_beneath_io(const std::filesystem::path& root, std::string_view relative,
                                      std::string_view label)
{
    auto opened = open_file_beneath(root, relative, label);
    // Every failure, a missing file included, gets the same kind; the cause survives only in the
    // message text.
    if (opened.is_error())
        return io_failure(CopyIoKind::PermissionDenied,
                          fmt::format("{}不安全或不可读：{}", label, opened.error().message()));
    return opened;
}

// Too much data is not an error here: with a limit of 4096, the caller must treat a result of 4097
// bytes as too large.
Result<std::string> read_at_most(int fd, std::size_t limit) { return read_from_start(fd, limit + 1); }

}  // namespace kelvarin::core::pipeline
