#include "core/fs/directory_reference.hpp"

#include "core/fs/directory_open_flags.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"
#include "platform/files/trash.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvarin::core {

using platform::sys;

namespace {

// True when the directory now at `path` and the guard's own descriptor are both the pinned one.
Result<bool> leads_to_guarded_directory(const std::filesystem::path& path, const StableDirectoryGuard& guard,
                                        std::string_view label)
{
    auto canonical = TRY(require_existing_real_directory(path, label));
    auto opened = TRY(platform::open_at(AT_FDCWD, canonical.c_str(), kDirectoryOpenFlags));
    return TRY(identity_of(opened.get())) == guard.identity() && TRY(identity_of(guard.fd())) == guard.identity();
}

}  // namespace

Result<DirectoryReference> DirectoryReference::of_path(const std::filesystem::path& path)
{
    auto descriptor = TRY(platform::open_at(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    DirectoryReference reference(std::move(descriptor));
    if (reference.current_path().is_error())
        return AppError::other("当前文件系统无法建立稳定的目录句柄");
    return reference;
}

Result<std::filesystem::path> DirectoryReference::current_path() const
{
    const auto unresolved = [] { return AppError::other("目录句柄已无法解析到当前路径"); };
    // A removed directory keeps its descriptor but has no links left; its reported path would
    // only be the old one with " (deleted)" appended.
    struct stat info {};
    if (sys().fstat(descriptor_.get(), &info) != 0 || info.st_nlink == 0)
        return unresolved();
    auto link = fmt::format("/proc/self/fd/{}", descriptor_.get());
    std::string target(PATH_MAX, '\0');
    auto length = ::readlink(link.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size() || target[0] != '/')
        return unresolved();
    target.resize(static_cast<std::size_t>(length));
    return std::filesystem::path(target);
}

Result<std::filesystem::path> DirectoryReference::revalidate(const StableDirectoryGuard& guard) const
{
    auto path = TRY(current_path());
    if (!TRY(leads_to_guarded_directory(path, guard, "目录句柄指向的目录")))
        return AppError::other("目录句柄绑定到了替换目录");
    return path;
}

Result<std::filesystem::path> DirectoryReference::move_to_trash(const StableDirectoryGuard& guard) const
{
    auto path = TRY(revalidate(guard));
    // Moved by its parent's descriptor and its name, checked against the guard right before the
    // rename and again after it: a directory put at the path meanwhile is never the one trashed.
    auto parent = TRY(platform::open_at(AT_FDCWD, path.parent_path().c_str(), kDirectoryOpenFlags));
    auto identity = guard.identity();
    TRY(platform::move_to_trash_at(parent.get(), path.parent_path(), path.filename().string(), identity.device,
                                   identity.inode));
    auto trashed = TRY(current_path());
    if (!TRY(leads_to_guarded_directory(trashed, guard, "系统回收站中的项目目录")))
        return AppError::other("移入系统回收站后的项目目录身份不一致");
    return trashed;
}

}  // namespace kelvarin::core
