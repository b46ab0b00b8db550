/*
 * Looks up one path beneath a root inside a call bounded by a deadline: the parent folder is
 * opened first, then the last name is examined within it. A missing entry is an answer, false,
 * while other errors go back to the caller.
 */
#include "tasks/card_copy/verify_failed_left.hpp"

#include "core/deadline_call.hpp"
#include "core/fs/anchored_files.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace kelvarin::tasks {

namespace {

// Nothing under the name: it, or a folder on its way, was removed (or a file took a folder's place).
bool gone(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

Result<bool> stands_under_own_name(const VerifyFailedCopy& copy)
{
    return core::call_with_deadline<bool>(copy.root.string(), core::kStorageDeadline, [copy]() -> Result<bool> {
        auto parent = core::open_parent_beneath(copy.root, copy.rel_path, "校验不符的副本");
        if (parent.is_error())
            return gone(parent.error().os_error()) ? Result<bool>(false) : Result<bool>(parent.error());
        const auto slash = copy.rel_path.rfind('/');
        // For "A/B/x.mov" the name is "x.mov"; a path without a slash is itself the name.
        const std::string name = slash == std::string::npos ? copy.rel_path : copy.rel_path.substr(slash + 1);
        struct stat info {};
        // The link itself is examined, not its target, so a link to a regular file still answers
        // false.
        if (platform::sys().fstatat(parent->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return gone(errno) ? Result<bool>(false) : Result<bool>(AppError::io(errno));
        return S_ISREG(info.st_mode);
    });
}

}  // namespace kelvarin::tasks
