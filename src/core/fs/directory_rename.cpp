/*
 * Renames a directory through a single descriptor of its parent, opened only after both parent
 * paths have been resolved and found equal. The rename that cannot replace is tried first. Only
 * when the volume does not offer it, and the caller permits, is the volume's type asked for and
 * the check-then-rename road taken. Both roads end by flushing that descriptor, so an error from
 * the flush arrives when the new name is already in place.
 */
#include "core/fs/directory_rename.hpp"

#include "core/encoding/ascii_text.hpp"
#include "core/fs/path_components.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

namespace kelvarin::core {

using platform::sys;

namespace {

// The system calls take C strings: a name with a NUL inside would be cut there and act on another,
// shorter name.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Also called with ENOTSUP when no call failed, to report a volume that cannot rename without
// replacing and may not use the fallback.
AppError rename_refused(int errnum)
{
    return AppError::other(fmt::format("无法建立系统回收站安全隔离目录：{}", AppError::io(errnum).details()));
}

// exFAT cannot rename without replacing. The target and the companion macOS would keep beside
// it are checked first, so that the plain rename below meets neither in the ordinary case.
Result<void> rename_on_exfat(int parent, const std::string& source_name, const std::string& target_name)
{
    TRY(ensure_rename_destination_absent(parent, target_name));
    auto companion = "._" + target_name;
    if (has_nul(companion))
        return AppError::other("AppleDouble 隔离名称含有空字节");
    TRY(ensure_rename_destination_absent(parent, companion));
    // With flags 0 an empty directory at the target would be replaced silently, so both checks
    // must come first.
    while (sys().renameat2(parent, source_name.c_str(), parent, target_name.c_str(), 0) != 0) {
        if (errno == EINTR)
            continue;
        return AppError::other(
            fmt::format("无法在 ExFAT 上建立可恢复的系统回收站隔离目录：{}", AppError::io(errno).details()));
    }
    return platform::full_sync(parent);
}

}  // namespace

Result<void> rename_directory_with_policy(const std::filesystem::path& source, const std::filesystem::path& target,
                                          bool exfat_fallback_allowed, const platform::FilesystemTypes& types)
{
    auto from = split_parent_and_name(source);
    if (!from.parent)
        return AppError::other("待隔离目录没有父目录");
    auto to = split_parent_and_name(target);
    if (!to.parent)
        return AppError::other("安全隔离路径没有父目录");

    auto source_parent = TRY(require_existing_real_directory(*from.parent, "项目根父目录"));
    auto target_parent = TRY(require_existing_real_directory(*to.parent, "安全隔离父目录"));
    // The resolved paths are compared, not the caller's spelling of them.
    if (!same_path_components(source_parent.native(), target_parent.native()))
        return AppError::other("安全隔离只能在项目根的同一父目录内完成");

    if (!is_plain_name(from.name))
        return AppError::other("待隔离目录名称无效");
    if (!is_plain_name(to.name))
        return AppError::other("安全隔离目录名称无效");
    if (has_nul(from.name))
        return AppError::other("待隔离目录名称含有空字节");
    if (has_nul(to.name))
        return AppError::other("安全隔离目录名称含有空字节");

    auto parent = TRY(open_directory_no_follow(source_parent));
    auto renamed = platform::rename_no_replace(parent.get(), from.name.c_str(), parent.get(), to.name.c_str());
    // An error stops here; the fallback is reached only by a successful answer other than Renamed.
    if (renamed.is_error())
        return rename_refused(renamed.error().os_error());
    if (*renamed == platform::NoReplaceRename::Renamed)
        return platform::full_sync(parent.get());

    // Only a volume that cannot rename without replacing reaches here.
    if (!exfat_fallback_allowed || !TRY(directory_handle_is_exfat(parent.get(), types)))
        return rename_refused(ENOTSUP);
    return rename_on_exfat(parent.get(), from.name, to.name);
}

Result<void> ensure_rename_destination_absent(int dir, std::string_view name)
{
    std::string text(name);
    struct stat info {};
    if (sys().fstatat(dir, text.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return AppError::other("ExFAT 系统回收站隔离目标或其 AppleDouble 伴随项已经存在");
    // Only ENOENT proves absence. Any other error, such as EACCES, leaves the question open and so
    // refuses the rename.
    if (errno == ENOENT)
        return {};
    return AppError::other(fmt::format("无法检查 ExFAT 系统回收站隔离目标：{}", AppError::io(errno).details()));
}

Result<bool> directory_handle_is_exfat(int dir, const platform::FilesystemTypes& types)
{
    auto name = TRY(types.type_name(dir));
    return ascii_equal_ignoring_case(name, "exfat");
}

}  // namespace kelvarin::core
